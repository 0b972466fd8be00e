/*
 * Checks the JSON texts sent to viewers from two sides. The first test feeds awkward strings into
 * the messages, parses them back and compares members and their number, so escaping is judged by
 * its effect. The second compares whole texts byte for byte, which also fixes member order and
 * number format.
 */
#include "server/viewer_messages.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <vector>

namespace kestrova {
namespace {

namespace json = boost::json;

// Texts a peer or a device name could carry: quotes and backslashes that
// would end a string, control characters, and line separators.
const std::vector<std::string> kHostile = {R"(a"b)",          R"(","t":"bye)",    "back\\slash",
                                           "line\nbreak\x01", "\xE2\x80\xA8 sep", ""};

// Adds a test failure when the text is not valid JSON or not an object, and returns an empty
// object then. The at calls of the caller throw on that, so a broken message cannot pass
// unnoticed.
json::object parsed(const std::string& text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "not an object: " << text;
    return {};
  }
  return value.as_object();
}

// Every message whose members come from outside reads back as one object
// with exactly the texts it was given, whatever they hold.
TEST(ViewerMessages, OutsideTextsStayInsideTheirMembers) {
  for (const auto& text : kHostile) {
    SCOPED_TRACE(text);
    auto done = parsed(ViewerMessages::pairdone(text));
    // Unescaped, the text with "bye" would close id early and write a second t, so t is checked as
    // well as the number of members.
    EXPECT_EQ(done.at("t"), "pairdone");
    EXPECT_EQ(done.at("id"), text.c_str());
    EXPECT_EQ(done.size(), 2u);

    auto request = parsed(ViewerMessages::pairreq(text, text, true));
    EXPECT_EQ(request.at("t"), "pairreq");
    EXPECT_EQ(request.at("id"), text.c_str());
    EXPECT_EQ(request.at("name"), text.c_str());
    EXPECT_EQ(request.at("renew"), true);
    EXPECT_EQ(request.size(), 4u);

    // The one text fills code, link and vapid at once; with t, ttl, every and the two flags that
    // makes eight members.
    auto pair = parsed(ViewerMessages::pair(text, 5, 60000, text, false, text, false));
    EXPECT_EQ(pair.at("code"), text.c_str());
    EXPECT_EQ(pair.at("link"), text.c_str());
    EXPECT_EQ(pair.at("vapid"), text.c_str());
    EXPECT_EQ(pair.size(), 8u);

    // Fields left unset here still appear in the message, so the count is ten even though only
    // four are filled.
    ViewerMessages::Hello fields;
    fields.build = "1";
    fields.computer = text;
    fields.app = text;
    fields.window = text;
    auto hello = parsed(ViewerMessages::hello(fields));
    EXPECT_EQ(hello.at("mac"), text.c_str());
    EXPECT_EQ(hello.at("app"), text.c_str());
    EXPECT_EQ(hello.at("window"), text.c_str());
    EXPECT_EQ(hello.size(), 10u);
  }
}

// The pages compare these texts as they are, so their bytes stay fixed.
TEST(ViewerMessages, ExactTexts) {
  // The values are given by position, so they depend on the order of the fields in Hello; the pair
  // 0.5 and 0.25 comes out as cx and cy.
  ViewerMessages::Hello fields{"1794593625", true, "desk", false, {0.5, 0.25}, 42, "Files", "Home"};
  // Whole numbers in inset keep a decimal, so 0 is written as 0.0, and the width of -1 comes out
  // as 1.0. A bye without a reason leaves out why, while an empty vapid is still written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ViewerMessages::hello(fields),
       R"({"t":"hello","build":"1794593625","owner":true,"mac":"desk","locked":false,)"
       R"("cx":0.5,"cy":0.25,"pid":42,"app":"Files","window":"Home"})"},
      {ViewerMessages::helloHttps(), R"({"t":"hello","build":"https"})"},
      {ViewerMessages::inset({0, 0.1, -1, 0.8}),
       R"({"t":"inset","x":0.0,"y":0.1,"w":1.0,"h":0.8})"},
      {ViewerMessages::pair("123456", 1500, 60000, "https://r/x", true, "BK", true),
       R"({"t":"pair","code":"123456","ttl":1500,"every":60000,"link":"https://r/x",)"
       R"("relay":true,"vapid":"BK","relayHost":true})"},
      {ViewerMessages::pair("123456", 0, 60000, "http://192.168.1.2:9248/", false, "", false),
       R"({"t":"pair","code":"123456","ttl":0,"every":60000,"link":"http://192.168.1.2:9248/",)"
       R"("relay":false,"vapid":"","relayHost":false})"},
      {ViewerMessages::pairreq("r1", "Phone", false),
       R"({"t":"pairreq","id":"r1","name":"Phone","renew":false})"},
      {ViewerMessages::pairdone("r1"), R"({"t":"pairdone","id":"r1"})"},
      {ViewerMessages::paused(), R"({"t":"paused"})"},
      {ViewerMessages::resumed(), R"({"t":"resumed"})"},
      {ViewerMessages::bye(), R"({"t":"bye"})"},
      {ViewerMessages::bye("paused"), R"({"t":"bye","why":"paused"})"},
      {ViewerMessages::verify(), R"({"t":"verify"})"},
      {ViewerMessages::pong(), R"({"t":"pong"})"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace kestrova
