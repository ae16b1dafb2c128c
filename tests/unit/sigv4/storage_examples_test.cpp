// Object-storage signing: single encoding, content hash header and unsigned
// payloads, checked against the published worked examples.

#include <gtest/gtest.h>

#include "platform/sigv4/crypto.h"
#include "platform/sigv4/encoding.h"
#include "platform/sigv4/signer.h"
#include "testkit/temp_dir.h"

namespace corvenza::sigv4 {
namespace {

constexpr const char* kHost = "https://examplebucket.s3.amazonaws.com";

SigningParams storageParams() {
  SigningParams params;
  params.region = "us-east-1";
  params.service = "s3";
  params.credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
  params.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  params.time = *parseAmzDate("20130524T000000Z");
  params.storageRules = true;
  return params;
}

http::HttpRequest get(const std::string& pathAndQuery) {
  http::HttpRequest request;
  request.url = kHost + pathAndQuery;
  return request;
}

std::string authorizationOf(const http::HttpRequest& request) {
  return http::findHeader(request.headers, "Authorization").value_or("");
}

TEST(StorageSigning, GetObjectWithRange) {
  auto request = get("/test.txt");
  request.headers.emplace_back("Range", "bytes=0-9");
  const auto result = signRequest(request, storageParams());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->signedHeaders, "host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(sha256Hex(result->canonicalRequest).substr(0, 8), "7344ae5b");
  EXPECT_EQ(result->signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(authorizationOf(request),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(http::findHeader(request.headers, "x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

http::HttpRequest putObject(const std::string& path) {
  http::HttpRequest request;
  request.method = "PUT";
  request.url = kHost + path;
  request.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                     {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
  request.body = "Welcome to Amazon S3.";
  return request;
}

TEST(StorageSigning, PutObjectEncodesTheKeyOnceAndHashesTheBody) {
  constexpr const char* kExpected =
      "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd";
  auto request = putObject("/test$file.text");
  const auto result = signRequest(request, storageParams());
  ASSERT_TRUE(result.ok());
  EXPECT_NE(result->canonicalRequest.find("\n/test%24file.text\n"), std::string::npos);
  EXPECT_EQ(sha256Hex(result->canonicalRequest).substr(0, 8), "9e0e90d9");
  EXPECT_EQ(result->signature, kExpected);

  // The key already percent-encoded on the wire signs identically.
  auto encoded = putObject("/test%24file.text");
  EXPECT_EQ(signRequest(encoded, storageParams())->signature, kExpected);

  // So does the body streamed from a file; an unreadable file is an error.
  const test::TempDir dir;
  auto fromFile = putObject("/test$file.text");
  fromFile.bodyFile = dir.write("body", fromFile.body);
  fromFile.body.clear();
  EXPECT_EQ(signRequest(fromFile, storageParams())->signature, kExpected);
  fromFile.bodyFile = dir.path() / "missing";
  const auto missing = signRequest(fromFile, storageParams());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().domain(), "CorvenzaSigningError");
}

TEST(StorageSigning, BucketQueriesSignEmptyAndOrderedParameters) {
  auto lifecycle = get("/?lifecycle");
  const auto lifecycleResult = signRequest(lifecycle, storageParams());
  ASSERT_TRUE(lifecycleResult.ok());
  EXPECT_NE(lifecycleResult->canonicalRequest.find("\n/\nlifecycle=\n"), std::string::npos);
  EXPECT_EQ(sha256Hex(lifecycleResult->canonicalRequest).substr(0, 8), "9766c798");
  EXPECT_EQ(lifecycleResult->signature,
            "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");

  auto list = get("/?max-keys=2&prefix=J");
  const auto listResult = signRequest(list, storageParams());
  ASSERT_TRUE(listResult.ok());
  EXPECT_EQ(sha256Hex(listResult->canonicalRequest).substr(0, 8), "df57d21d");
  EXPECT_EQ(listResult->signature,
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(StorageSigning, PresignedGetSignsOnlyTheHostAndAnUnsignedPayload) {
  const auto url = presignUrl("GET", std::string(kHost) + "/test.txt", storageParams(),
                              std::chrono::seconds(86400));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url,
            "https://examplebucket.s3.amazonaws.com/test.txt"
            "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-SignedHeaders=host&X-Amz-Expires=86400"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");

  http::HttpRequest request = get("/test.txt");
  const auto result = presignRequest(request, storageParams(), std::chrono::seconds(86400));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sha256Hex(result->canonicalRequest).substr(0, 8), "3bfa2928");
  EXPECT_TRUE(result->canonicalRequest.ends_with("\nhost\nUNSIGNED-PAYLOAD"));
}

TEST(StorageSigning, UnsignedPayloadAndUnnormalisedKeys) {
  auto request = get("/a//./b%20c");
  request.method = "PUT";
  request.body = "not hashed";
  auto params = storageParams();
  params.unsignedPayload = true;
  const auto result = signRequest(request, params);
  ASSERT_TRUE(result.ok());
  EXPECT_NE(result->canonicalRequest.find("\n/a//./b%20c\n"), std::string::npos);
  EXPECT_TRUE(result->canonicalRequest.ends_with("\nUNSIGNED-PAYLOAD"));
  EXPECT_EQ(http::findHeader(request.headers, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
}

}  // namespace
}  // namespace corvenza::sigv4
