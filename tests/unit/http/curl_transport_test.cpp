#include "platform/http/curl_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testkit/temp_dir.h"
#include "testkit/test_http_server.h"

namespace corvenza::http {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;
using test::TestReply;

constexpr auto kLimit = 10s;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CurlTransportTest : public ::testing::Test {
 protected:
  /// Sends and waits for the one completion.
  detail::Result<HttpResponse> roundTrip(HttpRequest request, ProgressCallback progress = {}) {
    std::promise<detail::Result<HttpResponse>> promise;
    auto future = promise.get_future();
    transport_->send(
        std::move(request),
        [&promise](detail::Result<HttpResponse> outcome) { promise.set_value(std::move(outcome)); },
        std::move(progress));
    EXPECT_EQ(future.wait_for(kLimit), std::future_status::ready);
    return future.get();
  }

  HttpRequest request(std::string method, std::string target) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server_.url(target);
    r.timeout = 5s;
    return r;
  }

  TestHttpServer server_;
  std::shared_ptr<CurlTransport> transport_ = CurlTransport::create();
  test::TempDir dir_;
};

TEST_F(CurlTransportTest, ResponsesOfAnyStatusCarryHeadersAndBody) {
  server_.on("/ok", TestReply{200, {{"X-Thing", "a b"}, {"Content-Type", "text/plain"}}, "hello"});
  server_.on("/boom", TestReply{503, {}, "{\"__type\":\"SlowDown\"}"});

  auto ok = roundTrip(request("GET", "/ok?x=1"));
  ASSERT_TRUE(ok.ok()) << ok.error().localizedDescription();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(findHeader(ok->headers, "x-thing"), "a b");

  auto missing = roundTrip(request("GET", "/nowhere"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  auto failed = roundTrip(request("GET", "/boom"));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, "{\"__type\":\"SlowDown\"}");

  // Keep-alive: three requests over one connection.
  EXPECT_EQ(server_.connectionCount(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/ok?x=1");
}

TEST_F(CurlTransportTest, InMemoryBodiesGoWithFixedLengthAndOnlyGivenHeaders) {
  server_.on("/echo", TestReply{200, {}, "done"});
  for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
    auto r = request(method, "/echo");
    r.body = "{\"a\":1}";
    r.headers = {{"Content-Type", "application/json"}, {"X-Amz-Date", "20260101T000000Z"}};
    ASSERT_TRUE(roundTrip(r).ok()) << method;
  }
  auto empty = request("PUT", "/echo");
  ASSERT_TRUE(roundTrip(empty).ok());
  auto plainPost = request("POST", "/echo");
  plainPost.body = "k=v";
  ASSERT_TRUE(roundTrip(plainPost).ok());

  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 6u);
  const char* methods[] = {"POST", "PUT", "PATCH", "DELETE"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(received[i].method, methods[i]);
    EXPECT_EQ(received[i].body, "{\"a\":1}");
    EXPECT_EQ(received[i].header("Content-Length"), "7");
    EXPECT_EQ(received[i].header("Content-Type"), "application/json");
    EXPECT_EQ(received[i].header("X-Amz-Date"), "20260101T000000Z");
    EXPECT_FALSE(received[i].header("Transfer-Encoding"));
    EXPECT_FALSE(received[i].header("Expect"));
  }
  EXPECT_EQ(received[4].method, "PUT");
  EXPECT_EQ(received[4].header("Content-Length"), "0");
  // No form type is invented for a body the signer saw without one.
  EXPECT_FALSE(received[5].header("Content-Type"));
}

TEST_F(CurlTransportTest, FileUploadHasContentLengthAndReportsProgress) {
  server_.on("/upload", TestReply{200, {}, ""});
  const auto file = dir_.path() / "photo.jpg";
  const std::string content(300'000, 'j');
  std::ofstream(file, std::ios::binary) << content;

  auto r = request("PUT", "/upload");
  r.bodyFile = file;
  r.body = "ignored";
  std::uint64_t lastSent = 0;
  std::uint64_t expected = 0;
  auto outcome = roundTrip(r, [&](const TransferProgress& p) {
    lastSent = p.bytesSent;
    expected = p.bytesExpectedToSend;
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription();

  const auto received = server_.requests().at(0);
  EXPECT_EQ(received.method, "PUT");
  EXPECT_EQ(received.body, content);
  EXPECT_EQ(received.header("Content-Length"), std::to_string(content.size()));
  EXPECT_FALSE(received.header("Transfer-Encoding"));
  EXPECT_FALSE(received.header("Expect"));
  EXPECT_EQ(lastSent, content.size());
  EXPECT_EQ(expected, content.size());

  auto missing = request("PUT", "/upload");
  missing.bodyFile = dir_.path() / "absent.jpg";
  auto failed = roundTrip(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().domain(), kTransportErrorDomain);
  EXPECT_EQ(failed.error().code(), kTransportFileError);
}

// What an upload counts as sent stays close to what the server has read, so
// a slow link never looks silent while the kernel drains what was counted.
TEST_F(CurlTransportTest, UploadProgressStaysCloseToWhatTheServerRead) {
  constexpr std::uint64_t kBody = 2 << 20;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 16 * 1024;
  ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<std::uint64_t> bodyRead{0};
  std::thread slowReader([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    std::string head;
    char buffer[8192];
    for (int reads = 0; reads < 10'000 && bodyRead < kBody; ++reads) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      if (const auto end = head.find("\r\n\r\n"); end == std::string::npos) {
        head.append(buffer, static_cast<std::size_t>(got));
        if (const auto found = head.find("\r\n\r\n"); found != std::string::npos) {
          bodyRead = head.size() - found - 4;
        }
      } else {
        bodyRead += static_cast<std::uint64_t>(got);
      }
      std::this_thread::sleep_for(10ms);  // about 800 KB/s
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  });
  const auto file = dir_.path() / "photo.jpg";
  std::ofstream(file, std::ios::binary) << std::string(kBody, 'j');
  HttpRequest r;
  r.method = "PUT";
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
  r.bodyFile = file;
  std::uint64_t ahead = 0;
  const auto outcome = roundTrip(r, [&](const TransferProgress& p) {
    ahead = std::max(ahead, p.bytesSent - std::min(p.bytesSent, bodyRead.load()));
  });
  slowReader.join();
  ::close(listener);
  ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription();
  EXPECT_LT(ahead, kBody / 4) << "counted as sent before the server read it";
}

TEST_F(CurlTransportTest, DownloadsOnlySuccessfulBodiesIntoTheFile) {
  const std::string content(100'000, 'd');
  server_.on("/object", TestReply{200, {}, content});
  server_.on("/empty", TestReply{200, {}, ""});
  server_.on("/denied", TestReply{403, {}, "<Error><Code>AccessDenied</Code></Error>"});

  auto r = request("GET", "/object");
  r.responseFile = dir_.path() / "out.bin";
  auto ok = roundTrip(r);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->body.empty());
  EXPECT_EQ(readFile(dir_.path() / "out.bin"), content);

  auto e = request("GET", "/empty");
  e.responseFile = dir_.path() / "empty.bin";
  ASSERT_TRUE(roundTrip(e).ok());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "empty.bin"));

  auto d = request("GET", "/denied");
  d.responseFile = dir_.path() / "denied.bin";
  auto denied = roundTrip(d);
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->status, 403);
  EXPECT_NE(denied->body.find("AccessDenied"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "denied.bin"));

  // No partial files are left beside the targets.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(CurlTransportTest, TimeOutIsATransportErrorWithoutTheQuery) {
  server_.on("/slow", TestReply{200, {}, "late", 3000ms});
  auto r = request("GET", "/slow?X-Amz-Signature=deadbeef");
  r.timeout = 200ms;
  auto outcome = roundTrip(r);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), kTransportTimedOut);
  const auto& text = outcome.error().localizedDescription();
  EXPECT_NE(text.find("/slow"), std::string::npos);
  EXPECT_EQ(text.find("deadbeef"), std::string::npos);
}

// The limit is for silence: an answer that keeps arriving, slowly, is read
// to its end however long it takes in all.
TEST_F(CurlTransportTest, ASlowAnswerThatKeepsMovingOutlastsTheLimit) {
  server_.on("/trickle", TestReply{200, {}, "abcdef", 0ms, false, 6, 500ms});
  auto r = request("GET", "/trickle");
  r.timeout = 1500ms;
  auto outcome = roundTrip(r);
  ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription();
  EXPECT_EQ(outcome->body, "abcdef");
}

TEST_F(CurlTransportTest, ConnectionRefusedIsCannotConnect) {
  std::string url;
  {
    TestHttpServer closed;  // its port is free again once it is gone
    url = closed.url("/x");
  }
  HttpRequest r;
  r.url = url;
  r.timeout = 5s;
  auto outcome = roundTrip(r);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), kTransportCannotConnect);

  r.url = "notascheme://what";
  auto bad = roundTrip(r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), kTransportBadURL);
}

TEST_F(CurlTransportTest, ClosedConnectionIsConnectionLost) {
  TestReply reply;
  reply.closeWithoutReply = true;
  server_.on("/hangup", reply);
  auto outcome = roundTrip(request("GET", "/hangup"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), kTransportConnectionLost);
}

TEST_F(CurlTransportTest, AConnectionCutByTheServerIsSaidInWords) {
  TestReply hangup;
  hangup.closeWithoutReply = true;
  server_.on("/hangup", hangup);
  server_.on("/ok", TestReply{200, {}, "fine"});
  const auto file = dir_.path() / "photo.jpg";
  std::ofstream(file, std::ios::binary) << std::string(200'000, 'j');
  struct Case {
    const char* name;
    bool upload;  // a file body on a connection already used once
    int code;
    const char* words;
  };
  for (const auto& c : {Case{"request", false, kTransportConnectionLost, "connection was lost"},
                        Case{"upload", true, kTransportUnknown, "cut during the upload"}}) {
    SCOPED_TRACE(c.name);
    auto r = request(c.upload ? "PUT" : "GET", "/hangup");
    if (c.upload) {
      ASSERT_TRUE(roundTrip(request("GET", "/ok")).ok());
      r.bodyFile = file;
    }
    auto outcome = roundTrip(r);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().domain(), kTransportErrorDomain);
    EXPECT_EQ(outcome.error().code(), c.code);
    const auto& text = outcome.error().localizedDescription();
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    EXPECT_EQ(text.find("The transfer failed"), std::string::npos) << text;
  }
}

TEST_F(CurlTransportTest, OnlyHttpAndHttpsAreEverSent) {
  const auto port = std::to_string(server_.port());
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("FILE:///etc/hostname"),
        "ftp://127.0.0.1:" + port + "/x", "dict://127.0.0.1:" + port + "/x",
        "gopher://127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    HttpRequest r;
    r.url = url;
    r.timeout = 5s;
    auto outcome = roundTrip(r);
    ASSERT_FALSE(outcome.ok()) << "answered " << outcome->status;
    EXPECT_EQ(outcome.error().code(), kTransportBadURL);
    EXPECT_NE(outcome.error().localizedDescription().find("only http and https"), std::string::npos)
        << outcome.error().localizedDescription();
  }
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(CurlTransportTest, CancelMidTransferCompletesOnceAsCancelled) {
  TestReply slow{200, {}, std::string(40'000, 's')};
  slow.chunks = 40;
  slow.chunkDelay = 100ms;
  server_.on("/slow", slow);

  std::promise<void> started;
  std::promise<detail::Result<HttpResponse>> finished;
  std::atomic<int> calls{0};
  std::atomic<bool> startedOnce{false};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> inline_{false};
  auto handle = transport_->send(
      request("GET", "/slow"),
      [&](detail::Result<HttpResponse> outcome) {
        if (std::this_thread::get_id() == caller) inline_ = true;
        if (calls++ == 0) finished.set_value(std::move(outcome));
      },
      [&](const TransferProgress& p) {
        if (p.bytesReceived > 0 && !startedOnce.exchange(true)) started.set_value();
      });
  ASSERT_EQ(started.get_future().wait_for(kLimit), std::future_status::ready);
  handle->cancel();
  handle->cancel();
  auto future = finished.get_future();
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  auto outcome = future.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), kTransportCancelled);
  EXPECT_FALSE(inline_);

  // The transport thread is serial: once a later request has completed, any
  // second completion of the cancelled one would already have run.
  server_.on("/after", TestReply{200, {}, "x"});
  ASSERT_TRUE(roundTrip(request("GET", "/after")).ok());
  handle->cancel();
  ASSERT_TRUE(roundTrip(request("GET", "/after")).ok());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(transport_->activeCount(), 0u);
}

TEST_F(CurlTransportTest, ShutdownCancelsRunningTransfersAndLaterSendsStillWork) {
  server_.on("/slow", TestReply{200, {}, "late", 3000ms});
  std::promise<detail::Result<HttpResponse>> finished;
  transport_->send(request("GET", "/slow"), [&](detail::Result<HttpResponse> outcome) {
    finished.set_value(std::move(outcome));
  });
  ASSERT_TRUE(server_.waitForRequests(1, kLimit));
  transport_->shutdown();
  auto outcome = finished.get_future().get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), kTransportCancelled);

  server_.on("/ok", TestReply{200, {}, "fine"});
  auto again = roundTrip(request("GET", "/ok"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->body, "fine");
}

TEST(RedactedUrlTest, KeepsSchemeHostAndPathOnly) {
  EXPECT_EQ(redactedUrl("https://b.s3.example.com/k/front.jpg?X-Amz-Signature=abc&X=1"),
            "https://b.s3.example.com/k/front.jpg");
  EXPECT_EQ(redactedUrl("https://user:secret@host:8443/p#frag"), "https://host:8443/p");
  EXPECT_EQ(redactedUrl("http://host?q=1"), "http://host");
  EXPECT_EQ(redactedUrl("no url at all?x"), "no url at all");
}

}  // namespace
}  // namespace corvenza::http
