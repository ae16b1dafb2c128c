// Randomized answers of the identity service: each becomes credentials exactly
// as sent or an error that describes it, and no error quotes the token that
// was sent, wherever the service echoed it.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/identity/identity_service_messages.h"
#include "testkit/mutations.h"

namespace corvenza::identity {
namespace {

using nlohmann::json;

const std::string kSampleJwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2lnbmF0dXJlLWJ5dGVz";

std::vector<std::string> sampleBodies() {
  return {
      R"({"IdentityId":"eu-west-1:abc","Credentials":{"AccessKeyId":"AK1","SecretKey":"sk/+=",)"
      R"("SessionToken":"st","Expiration":1.7E9}})",
      R"({"Credentials":{"AccessKeyId":"A","SecretKey":"S","SessionToken":"T"}})",
      R"({"__type":"NotAuthorizedException","message":"Invalid login token. Token )" + kSampleJwt +
          R"( expired"})",
      R"({"__type":"ns.example#)" + kSampleJwt + R"(:http://internal/","Message":"refused"})",
      R"({"code":")" + kSampleJwt + R"(","message":")" + std::string(280, 'x') +
          "\xc3\xa9\xc3\xa9" + kSampleJwt + R"("})",
  };
}

// Texts people see: without the token, and still UTF-8 after any shortening.
void expectPresentable(const std::string& text) {
  EXPECT_EQ(text.find(kSampleJwt), std::string::npos) << text;
  EXPECT_TRUE(test::isValidUtf8(text)) << text;
}

void expectParsed(const http::HttpResponse& response) {
  SCOPED_TRACE(testing::Message() << response.status << " " << response.body.substr(0, 300));
  const auto parsed = parseGetCredentialsResponse(response, kSampleJwt);
  const bool success = response.status >= 200 && response.status <= 299;
  const json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.ok()) {
    const Error& error = parsed.error();
    if (success) {
      EXPECT_EQ(error.domain(), CorvenzaError::kDomain);
      EXPECT_EQ(error.code(), CorvenzaError::codeFor(CorvenzaErrorReason::invalidResponse));
    } else {
      EXPECT_EQ(error.domain(), kIdentityServiceErrorDomain);
      EXPECT_EQ(error.code(), response.status);
      EXPECT_EQ(error.userInfoValue("status"), std::to_string(response.status));
      EXPECT_FALSE(error.userInfoValue("type").value_or("").empty());
      EXPECT_LE(error.userInfoValue("message").value_or("").size(), 303u);
    }
    EXPECT_FALSE(error.localizedDescription().empty());
    if (test::isValidUtf8(response.body)) expectPresentable(error.localizedDescription());
    for (const auto& [key, value] : error.userInfo().value_or(UserInfo{})) {
      EXPECT_EQ(value.find(kSampleJwt), std::string::npos) << key;
    }
    return;
  }
  ASSERT_TRUE(success);
  ASSERT_TRUE(body.is_object());
  const json& creds = body.at("Credentials");
  EXPECT_EQ(parsed->credentials.accessKeyId, creds.at("AccessKeyId"));
  EXPECT_EQ(parsed->credentials.secretAccessKey, creds.at("SecretKey"));
  EXPECT_EQ(parsed->credentials.sessionToken, creds.at("SessionToken"));
  const json id = body.value("IdentityId", json());
  EXPECT_EQ(parsed->identityId, id.is_string() ? id.get<std::string>() : "");
  if (!creds.contains("Expiration")) {
    EXPECT_FALSE(parsed->credentials.expiration);
    return;
  }
  // Accepted only as the instant that was sent.
  ASSERT_TRUE(parsed->credentials.expiration);
  const double sent = creds.at("Expiration").get<double>();
  const double read =
      std::chrono::duration<double>(parsed->credentials.expiration->time_since_epoch()).count();
  EXPECT_NEAR(read, sent, 1e-6 + std::abs(sent) * 1e-15);
}

TEST(IdentityMessagesFuzzTest, AnyAnswerGivesCredentialsAsSentOrAnErrorWithoutTheToken) {
  test::Mutator mutator(8080);
  const std::vector<int> statuses = {200, 201, 299, 400, 403, 404, 500, 503, 199, 300};
  const std::vector<std::string> errorTypes = {kSampleJwt + "Exception:http://x", "Throttling",
                                               "a#b#" + kSampleJwt, ":", ""};
  const auto count = test::forEachVariant(sampleBodies(), mutator, 800, [&](std::string_view body) {
    http::HttpResponse response{mutator.pick(statuses), {}, std::string(body)};
    if (mutator.oneIn(3)) {
      response.headers.emplace_back("X-Amzn-ErrorType", mutator.pick(errorTypes));
    }
    expectParsed(response);
  });
  EXPECT_GT(count, 3500u);

  for (const char* expiration :
       {"0", "-1", "1.5", "1e300", "-1e300", "9.3e9", "-9.3e9", "18446744073709551615", "1e-300",
        "1e400", "NaN", "\"1700000000\"", "null", "{}"}) {
    expectParsed({200,
                  {},
                  std::string(R"({"Credentials":{"AccessKeyId":"A","SecretKey":"S",)"
                              R"("SessionToken":"T","Expiration":)") +
                      expiration + "}}"});
  }
}

TEST(IdentityMessagesFuzzTest, CredentialsAndMessagesRoundTrip) {
  test::Mutator mutator(443);
  for (int round = 0; round < 1000; ++round) {
    const json credentials = {{"AccessKeyId", mutator.randomUtf8(8)},
                              {"SecretKey", mutator.randomUtf8(8)},
                              {"SessionToken", mutator.randomUtf8(30)},
                              {"Expiration", static_cast<double>(mutator.below(4'000'000'000))}};
    expectParsed(
        {200,
         {},
         json{{"IdentityId", mutator.randomUtf8(5)}, {"Credentials", credentials}}.dump()});

    // Long messages are cut, never inside a character, and never show the token.
    const std::string message = mutator.randomUtf8(200) + kSampleJwt + mutator.randomUtf8(200);
    expectParsed({400, {}, json{{"__type", "X"}, {"message", message}}.dump()});
  }
}

// A token short enough to occur in the redaction mark is replaced once per
// occurrence, in the type as in the message.
TEST(IdentityMessagesFuzzTest, ShortSecretIsRedactedOncePerOccurrence) {
  const auto parsed =
      parseGetCredentialsResponse({400, {}, R"({"__type":"Denied","message":"we see"})"}, "e");
  EXPECT_EQ(parsed.error().localizedDescription(),
            "D<redacted>ni<redacted>d: w<redacted> s<redacted><redacted>");
}

}  // namespace
}  // namespace corvenza::identity
