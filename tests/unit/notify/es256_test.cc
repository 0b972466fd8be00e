/*
 * Signs payloads and tokens with a generated push key and checks the results through es256Verify.
 * One test signs repeatedly and then takes a finished token apart; the other feeds in keys that
 * must be refused.
 */
#include "notify/es256.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/base64.h"
#include "notify/push_key.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

TEST(Es256, SignsInRawFormThatVerifiesAndTokensJoinThreeParts) {
  test::TempFolder folder;
  auto key = PushKey::loadOrCreate(folder.path() + "/push-key");
  ASSERT_TRUE(key);
  // ECDSA is randomised; each signature must still be 64 bytes and verify,
  // including those whose r or s has leading zero bytes.
  for (int i = 0; i < 64; ++i) {
    const auto signature = es256Sign(key->key(), "payload " + std::to_string(i));
    // The assertions stop the test at a failed signature, so the dereferences below have a value.
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(es256Verify(key->key(), "payload " + std::to_string(i), *signature));
    EXPECT_FALSE(es256Verify(key->key(), "payload x", *signature));
  }

  const auto token = es256Token(key->key(), R"({"alg":"ES256"})", R"({"a":1})");
  ASSERT_TRUE(token);
  const auto first = token->find('.');
  const auto second = token->rfind('.');
  // One dot gives the same position twice, and no dot gives npos twice, so both fail here before
  // the parts are cut.
  ASSERT_NE(first, second);
  EXPECT_EQ(token->substr(0, first), base64URL(R"({"alg":"ES256"})"));
  EXPECT_EQ(token->substr(first + 1, second - first - 1), base64URL(R"({"a":1})"));
  const auto signature = base64URLDecode(token->substr(second + 1));
  ASSERT_TRUE(signature);
  // The signature covers the two encoded parts with the dot between them, not the decoded JSON.
  EXPECT_TRUE(es256Verify(key->key(), token->substr(0, second),
                          std::string(signature->begin(), signature->end())));
  EXPECT_EQ(token->find('='), std::string::npos);
}

TEST(Es256, OtherKeysSignNothing) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> p384(EVP_EC_gen("secp384r1"), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  // Confirms both keys were made, so a refusal below comes from the kind of key rather than from a
  // null pointer.
  ASSERT_TRUE(p384 && rsa);
  EXPECT_FALSE(es256Sign(p384.get(), "x"));
  EXPECT_FALSE(es256Sign(rsa.get(), "x"));
  EXPECT_FALSE(es256Sign(nullptr, "x"));
  EXPECT_FALSE(es256Token(rsa.get(), "{}", "{}"));
}

}  // namespace
}  // namespace kestrova
