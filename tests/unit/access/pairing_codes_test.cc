/*
 * Exercises the life of pairing codes: rotation, use, replacement and the lockout after wrong
 * guesses, plus the checks on the guest's name. Tests submit codes and move the clock with
 * `advance`. A code that was used or hit by a lockout is replaced when the main sequence runs, so
 * `advance(0s)` stands where the next code is needed without time passing. Submissions affect the
 * ones after them: they use up codes and count toward a lockout, so their order within a test
 * matters.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <random>

#include "tests/unit/access/pairing_fixture.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

class Codes : public PairingTest {
 protected:
  static Duration lockFor() { return Pairing::lockFor; }

  void SetUp() override {
    PairingTest::SetUp();
    // Seeded, so the codes of a run are always the same (and distinct).
    make([engine = std::make_shared<std::mt19937>(7)](unsigned char* out, std::size_t n) {
      // Keeps the low byte of each draw. The engine sits behind a shared pointer, so copies of
      // this callable continue one sequence instead of each starting over.
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((*engine)());
    });
    // `load` makes the first code, and running main until idle lets it reach `codes` before a test
    // begins.
    pairing->load();
    main->runUntilIdle();
  }

  // Each call is a real attempt by `from`, so a wrong code counts toward that peer's lockout. If
  // the code is accepted the test is marked failed here, and the value returned is only a filler.
  SubmitError errorOf(std::string_view code, std::string_view name = "Guest",
                      const PeerAddress& from = peer(2)) {
    auto result = pairing->submit(code, name, from);
    if (auto* error = std::get_if<SubmitError>(&result)) return *error;
    ADD_FAILURE() << "accepted " << code;
    return SubmitError::BadName;
  }
  // A string in the result is the id of the new request. Success uses the code up, so a second
  // call with it is refused.
  bool accepted(std::string_view code, std::string_view name = "Guest",
                const PeerAddress& from = peer(2)) {
    return std::holds_alternative<std::string>(pairing->submit(code, name, from));
  }
  // Six digits that no code so far has been.
  std::string wrongCode() {
    // Counts up from 000000, with 42 padded to 000042. Earlier codes are skipped too, since the
    // previous one may still be accepted. Until a new code gets in the way, repeated calls return
    // the same text, and each submission of it still counts as a wrong guess.
    for (int n = 0;; ++n) {
      std::string text = std::to_string(n);
      text.insert(0, 6 - text.size(), '0');
      if (text != pairing->code() && std::find(codes.begin(), codes.end(), text) == codes.end()) {
        return text;
      }
    }
  }
};

TEST_F(Codes, RotatesEveryTenSecondsOnTheMainSequence) {
  ASSERT_EQ(codes.size(), 1u) << "load makes the first code";
  std::string first = pairing->code();
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(pairing->codeExpires(), clock.monoNow() + 10s);

  // The first code lasts through 9.9 s and is replaced at 10.0 s; the next 30 s bring three more,
  // 2 + 3 = 5.
  advance(9900ms);
  EXPECT_EQ(codes.size(), 1u);
  advance(100ms);
  EXPECT_EQ(codes.size(), 2u);
  advance(30s);
  EXPECT_EQ(codes.size(), 5u);
  EXPECT_EQ(codes.back(), pairing->code());
  EXPECT_EQ(pairing->codeExpires(), clock.monoNow() + 10s);
}

TEST_F(Codes, ThePreviousCodeIsAcceptedButNotTheOneBefore) {
  std::string first = pairing->code();
  advance(Pairing::rotateEvery);
  ASSERT_NE(first, pairing->code());
  EXPECT_TRUE(accepted(first));
  advance(0s);  // the used-up code is replaced on main
  std::string second = pairing->code();
  // One rotation makes `second` the previous code, and the next puts it two back.
  advance(2 * Pairing::rotateEvery);
  EXPECT_EQ(errorOf(second), SubmitError::WrongCode);
}

TEST_F(Codes, OnlyTheDigitsOfTheCodeTextCount) {
  using Layout = std::string (*)(const std::string&, const std::string&);
  for (Layout layout : std::initializer_list<Layout>{
           [](const std::string&a, const std::string&b) { return a + b; },
           [](const std::string&a, const std::string&b) { return a + " " + b; },
           [](const std::string&a, const std::string&b) { return " " + a + "-" + b + "\n"; },
           [](const std::string&a, const std::string&b) { return "x" + a + "y" + b + "z"; },
       }) {
    // The round before used up its code, so main must make a new one first.
    advance(0s);
    std::string code = pairing->code();
    // For 339709 the texts are 339709, 339 709, 339-709 between white space, and x339y709z; they
    // all leave the same six digits.
    std::string text = layout(code.substr(0, 3), code.substr(3));
    EXPECT_TRUE(accepted(text)) << text;
  }
  EXPECT_EQ(errorOf(""), SubmitError::WrongCode);
}

TEST_F(Codes, AUsedCodeIsRefusedAtOnce) {
  std::string code = pairing->code();
  EXPECT_TRUE(accepted(code));
  EXPECT_EQ(errorOf(code), SubmitError::WrongCode);
  // The used code is cleared within `submit`, while its replacement waits for main.
  EXPECT_EQ(pairing->code(), "");
  advance(0s);
  EXPECT_EQ(pairing->code().size(), 6u) << "a new code follows on main";
  EXPECT_EQ(codes.back(), pairing->code());
}

TEST_F(Codes, FiveWrongCodesLockThatPeerOutForThirtySeconds) {
  // Four guesses get the plain error; the fifth is itself answered with Locked, not the attempt
  // after it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(errorOf(wrongCode()), SubmitError::WrongCode);
  std::size_t codesBefore = codes.size();
  EXPECT_EQ(errorOf(wrongCode()), SubmitError::Locked);
  advance(0s);
  EXPECT_EQ(codes.size(), codesBefore + 1) << "a lockout replaces the code";

  EXPECT_EQ(errorOf(pairing->code()), SubmitError::Locked);
  EXPECT_EQ(errorOf(pairing->code(), "   "), SubmitError::BadName) << "names are checked first";
  // 29.9 s and 0.1 s add up to the thirty seconds, so the submissions made meanwhile do not
  // lengthen the lockout.
  advance(29900ms);
  EXPECT_EQ(errorOf(pairing->code()), SubmitError::Locked);
  advance(100ms);

  // The count starts again from zero.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(errorOf(wrongCode()), SubmitError::WrongCode);
  EXPECT_EQ(errorOf(wrongCode()), SubmitError::Locked);
}

PeerAddress addressOf(const char* text) {
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text, v6.data()) == 1) return PeerAddress::ipv6(v6);
  std::array<std::uint8_t, 4> v4{};
  EXPECT_EQ(::inet_pton(AF_INET, text, v4.data()), 1) << text;
  return PeerAddress::ipv4(v4);
}

TEST_F(Codes, APeerThatGuessesLocksOutOnlyItself) {
  struct Case {
    const char* guesser;
    const char* guest;
    // True when the guest falls under the guesser's lockout: the same IPv4 address, also in its
    // mapped form, or IPv6 addresses that share their first 64 bits.
    bool sameLockout;
  } cases[] = {
      {"192.168.1.66", "192.168.1.2", false},
      {"192.168.1.66", "192.168.1.66", true},
      {"2001:db8:1:2::66", "2001:db8:1:2:abcd:ef01:2345:6789", true},  // one /64
      {"2001:db8:1:2::66", "2001:db8:1:3::66", false},
      {"::ffff:192.168.1.66", "192.168.1.66", true},
      {"fe80::1", "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.guesser) + " then " + c.guest);
    // Ends the lockout left by the row before, as guesser addresses repeat between rows.
    advance(lockFor());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(errorOf(wrongCode(), "Guest", addressOf(c.guesser)), SubmitError::WrongCode);
    }
    EXPECT_EQ(errorOf(wrongCode(), "Guest", addressOf(c.guesser)), SubmitError::Locked);
    advance(0s);
    EXPECT_EQ(errorOf(pairing->code(), "Guest", addressOf(c.guesser)), SubmitError::Locked);
    if (c.sameLockout) {
      EXPECT_EQ(errorOf(pairing->code(), "Guest", addressOf(c.guest)), SubmitError::Locked);
    } else {
      // The right code still only makes a request for the owner to answer.
      auto result = pairing->submit(pairing->code(), "Guest", addressOf(c.guest));
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(pairing->pendingRequests().back().id, std::get<std::string>(result));
    }
  }
}

TEST_F(Codes, ARightCodeResetsTheWrongCount) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(errorOf(wrongCode()), SubmitError::WrongCode);
  EXPECT_TRUE(accepted(pairing->code()));
  advance(0s);
  // Eight wrong guesses by now, but never five without a right code between them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(errorOf(wrongCode()), SubmitError::WrongCode);
  EXPECT_TRUE(accepted(pairing->code()));
}

TEST_F(Codes, NamesAreTrimmedAndLimitedToSixtyCharacters) {
  // An accented e takes 3 bytes, so 60 of them are 180 bytes and pass, as do 240 bytes of emoji;
  // 420 bytes are refused at the same count of 60. The size in bytes is therefore limited as well
  // as the number of characters.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {std::string(60, 'n'), true},
      {std::string(61, 'n'), false},
      {"  " + std::string(60, 'n') + " \n", true},
      {"   \t\n", false},
      {"", false},
      {[] {  // 60 accented letters, each written as two code points
         std::string s;
         for (int i = 0; i < 60; ++i) s += "e\xCC\x81";
         return s;
       }(),
       true},
      {"bad \xFF utf-8", false},
      {[] {  // 1,001 letters joined into one "character"
         std::string s = "a";
         // 1 + 1000 * 4 = 4,001 bytes that count as one character. The literal is split because
         // the letter a is a hex digit and would be read as part of the escape before it.
         for (int i = 0; i < 1000; ++i)
           s += "\xE2\x80\x8D"
                "a";
         return s;
       }(),
       false},
      {[] {  // 60 characters, but 420 bytes of stacked marks
         std::string s;
         for (int i = 0; i < 60; ++i) s += "e\xCC\x81\xCC\x82\xCC\x83";
         return s;
       }(),
       false},
      {[] {  // 60 emoji of 4 bytes each: 240 bytes
         std::string s;
         for (int i = 0; i < 60; ++i) s += "\xF0\x9F\x99\x82";
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    advance(0s);
    auto result = pairing->submit(pairing->code(), c.name, peer(2));
    EXPECT_EQ(std::holds_alternative<std::string>(result), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(std::get<SubmitError>(result), SubmitError::BadName);
    }
  }
  // A bad name is not a wrong code: five of them do not lock.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(errorOf(wrongCode(), ""), SubmitError::BadName);
  advance(0s);
  EXPECT_TRUE(accepted(pairing->code()));
}

TEST_F(Codes, DigitsAreUniformlyDrawn) {
  // Bytes 250..255 would favour 0..5; they are drawn again.
  std::deque<unsigned char> bytes{255, 250, 3, 13, 249, 7, 0, 99, 251, 42};
  make([&bytes](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Zeros follow once the list is empty, so drawing again cannot go on forever for want of a
      // byte below 250.
      out[i] = bytes.empty() ? 0 : bytes.front();
      if (!bytes.empty()) bytes.pop_front();
    }
  });
  // 255 and 250 are passed over; 3, 13, 249, 7, 0 and 99 give their last digits 3, 3, 9, 7, 0 and
  // 9. Among the bytes 0 to 249 each digit comes up exactly 25 times.
  pairing->newCode();
  EXPECT_EQ(pairing->code(), "339709");
}

}  // namespace
}  // namespace kestrova::test
