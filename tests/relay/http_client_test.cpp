/*
 * Exercises the HTTP client against a local HTTPS server whose answers come from a table of named
 * cases. Each test gets a fresh server and client, picks a case by putting its name into the URL's
 * host, sends a request and examines the result. Several checks turn on the difference between an
 * exchange that fails as a whole and one that gives a status with an unreadable body. The last
 * test uses the coroutine call instead of the blocking one and runs several exchanges on one
 * io_context.
 */
#include <gtest/gtest.h>

#include "brivane/build_settings.h"
#include "concurrent_tls.h"
#include "https_fixture.h"
#include "peak_memory.h"
#include "platform/http/http_client.h"

namespace brivane::http {
namespace {

using testing::HttpsFixture;
using namespace std::string_literals;

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no body meets the null server_
        // and client_.
        if (settings::dev_certificate.empty()) GTEST_SKIP() << "built without a development certificate";
        Json cases = {
            {"echo", {{"echo", true}}},
            {"moved", {{"status", 301}, {"headers", {{"Location", "{origin}/next"}}}, {"body", "gone"}}},
            {"slow", {{"delay", 3}, {"body", "late"}}},
            {"fits", {{"body", std::string(default_answer_limit, ' ')}}},
        };
        // Name and shape are the same word here: the host "endless" is given the shape "endless".
        for (const char* shape : {"endless", "announced", "chunked", "trickle"}) cases[shape] = {{"shape", shape}};
        server_ = std::make_unique<HttpsFixture>(cases);
        auto c = Client::create();
        // A fatal failure in SetUp stops the test before its body, so client_ is set whenever a
        // body runs.
        ASSERT_TRUE(c.ok());
        client_ = *c;
    }
    // Members are destroyed in reverse order, so the test's reference to the client goes before
    // the server is stopped.
    std::unique_ptr<HttpsFixture> server_;
    std::shared_ptr<Client> client_;
};

TEST_F(HttpClient, SendsMethodHeadersBearerAndJson) {
    Request req;
    req.method = "POST";
    req.url = server_->origin("echo") + "/api/relay/heartbeat";
    req.headers.emplace_back("User-Agent", "BrivaneTest/1.0");
    req = with_json_body(with_bearer(req, "tok.en"), Json{{"port", 3478}, {"externalIp", "198.51.99.7"}});
    auto r = client_->send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    auto echo = parse_json_strict(r->body);
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["method"], "POST");
    EXPECT_EQ((*echo)["path"], "/api/relay/heartbeat");
    EXPECT_EQ((*echo)["headers"]["authorization"], "Bearer tok.en");
    EXPECT_EQ((*echo)["headers"]["content-type"], "application/json");
    EXPECT_EQ((*echo)["headers"]["user-agent"], "BrivaneTest/1.0");
    // The body is compared as text, so member order counts: externalIp comes first although port
    // was given first.
    EXPECT_EQ((*echo)["body"], R"({"externalIp":"198.51.99.7","port":3478})");

    // Only the method changes; the bearer, headers and body set above are sent again.
    req.method = "PUT";
    r = client_->send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*parse_json_strict(r->body))["method"], "PUT");

    // No method is set, which pins GET as the default; the query must arrive as part of the path.
    Request get;
    get.url = server_->origin("echo") + "/x?y=1";
    r = client_->send(get);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*parse_json_strict(r->body))["method"], "GET");
    EXPECT_EQ((*parse_json_strict(r->body))["path"], "/x?y=1");
}

// Status and body must both be those of the first answer, which leaves following Location to the
// caller.
TEST_F(HttpClient, RedirectIsHandedBack) {
    Request req;
    req.url = server_->origin("moved") + "/";
    auto r = client_->send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->body, "gone");
}

TEST_F(HttpClient, RefusesWhatIsNotHttpsOrHeaderSafe) {
    for (const char* url : {"http://echo.brivane.localhost/", "ftp://127.0.0.1/", "https:///nohost", "not a url"}) {
        Request req;
        req.url = url;
        EXPECT_FALSE(client_->send(req).ok()) << url;
    }
    // Read whole: curl would stop at the NUL and send what comes before it.
    const std::string echo = server_->origin("echo");
    // The s suffix keeps the NUL and what follows it; a plain literal would end there and leave a
    // valid URL.
    for (const std::string& url : {echo + "/\0junk"s, " " + echo + "/", echo + "/\n", echo + "/a b"}) {
        Request req;
        req.url = url;
        EXPECT_FALSE(client_->send(req).ok()) << ::testing::PrintToString(url);
    }
    Request injected;
    injected.url = echo + "/";
    // Sent as it stands, the CR LF would end X-A and start a second header line, X-B.
    injected.headers.emplace_back("X-A", "1\r\nX-B: 2");
    EXPECT_FALSE(client_->send(injected).ok());
}

TEST_F(HttpClient, TimeLimitCoversTheWholeExchange) {
    Request req;
    req.url = server_->origin("slow") + "/";
    req.timeout = std::chrono::milliseconds(300);
    EXPECT_FALSE(client_->send(req).ok());
    // The client stays usable after a timeout.
    Request echo;
    echo.url = server_->origin("echo") + "/";
    auto r = client_->send(echo);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(HttpClient, AnswerLargerThanItsLimitIsCutAtOnce) {
    Request fits;
    fits.url = server_->origin("fits") + "/";
    auto whole = client_->send(fits);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_FALSE(whole->body_error);
    EXPECT_EQ(whole->body.size(), default_answer_limit);
    // The limit is inclusive: a body of exactly default_answer_limit bytes is whole, and one byte
    // less of limit sets body_error. The exchange itself still succeeds, so callers must look at
    // body_error as well as ok().
    fits.answer_limit = default_answer_limit - 1;
    auto cut = client_->send(fits);
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_TRUE(cut->body_error);

    // An endless, an over-long announced, an endless chunked and a trickling
    // body: the head arrived, the body is unreadable, within the time limit
    // and without the process growing.
    for (const char* shape : {"endless", "announced", "chunked", "trickle"}) {
        Request req;
        req.url = server_->origin(shape) + "/";
        req.timeout = std::chrono::milliseconds(1500);
        // The peak is reset for each shape, so growth caused by an earlier one is not counted
        // against this one.
        fixture::reset_peak_memory();
        const std::size_t before = fixture::peak_memory();
        const auto start = std::chrono::steady_clock::now();
        auto r = client_->send(req);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.ok()) << shape << ": " << r.error();
        EXPECT_EQ(r->status, 200) << shape;
        EXPECT_TRUE(r->body_error) << shape;
        EXPECT_LT(took, req.timeout + std::chrono::milliseconds(500)) << shape;
        EXPECT_LE(fixture::peak_memory(), before + fixture::peak_growth_bound) << shape;
    }
}

TEST_F(HttpClient, ExchangesInFlightAnswerEachInTurnAndGoWithTheirContext) {
    // Eight quick exchanges beside a slow one, on one io_context: the quick
    // ones answer before the slow one's limit, each with its own answer.
    // Where TLS connections may not start together, the quick ones go one
    // after another, still all within the slow one's wait.
    asio::io_context io;
    // Slots 0 to 7 belong to the quick exchanges and slot 8 to the slow one; an empty slot means
    // no answer yet.
    std::vector<std::optional<Result<Response>>> got(9);
    // The request is taken by value and so lives in the coroutine's frame. The lambda is only
    // referred to, and must outlive the exchanges it starts.
    auto run = [&](Request req, std::size_t i) -> Task<void> { got[i].emplace(co_await client_->exchange(req)); };
    auto quick = [&](std::size_t i) {
        Request req;
        req.url = server_->origin("echo") + "/" + std::to_string(i);
        return req;
    };
    Request slow;
    slow.url = server_->origin("slow") + "/";
    slow.timeout = std::chrono::milliseconds(2500);
    asio::co_spawn(io, run(slow, 8), asio::detached);
    if (fixture::concurrent_tls_is_safe()) {
        for (std::size_t i = 0; i < 8; ++i) asio::co_spawn(io, run(quick(i), i), asio::detached);
    } else {
        auto one_by_one = [&]() -> Task<void> {
            asio::steady_timer settle(io, std::chrono::milliseconds(200));  // the slow one's connection first
            co_await settle.async_wait(asio::use_awaitable);
            for (std::size_t i = 0; i < 8; ++i) co_await run(quick(i), i);
        };
        asio::co_spawn(io, one_by_one, asio::detached);
    }
    // 2000 ms lies below the slow request's limit of 2500 ms, so slot 8 must still be empty
    // afterwards.
    io.run_for(std::chrono::milliseconds(2000));
    for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(got[i] && got[i]->ok()) << i << ": " << (got[i] ? got[i]->error() : "unanswered");
        EXPECT_EQ((*parse_json_strict((*got[i])->body))["path"], "/" + std::to_string(i));
    }
    EXPECT_FALSE(got[8]);
    // The slow exchange is still pending, so io has not stopped and can run on without a restart.
    // It returns once that exchange has reached its limit, which fills slot 8 with a failure.
    io.run();
    ASSERT_TRUE(got[8]);
    EXPECT_FALSE(got[8]->ok());

    // An io_context that goes with an exchange in flight takes it along; the
    // client serves the next one.
    {
        asio::io_context gone;
        std::optional<Result<Response>> never;
        auto wait = [&]() -> Task<void> { never.emplace(co_await client_->exchange(slow)); };
        // When gone is destroyed, the suspended coroutine is destroyed with it and not resumed, so
        // it does not write to never.
        asio::co_spawn(gone, wait, asio::detached);
        gone.run_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(never);
    }
    Request echo;
    echo.url = server_->origin("echo") + "/";
    auto r = client_->send(echo);
    EXPECT_TRUE(r.ok()) << r.error();
}

}  // namespace
}  // namespace brivane::http
