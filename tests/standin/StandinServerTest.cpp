// The stand-in's HTTP server under requests no client of ours sends: whatever arrives, it
// answers and keeps serving, and its memory of past requests stays bounded.
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // Fixture whose sendRaw writes exact bytes to the backend's port over a fresh loopback
    // connection per call, so a broken request cannot spoil the connection that the next case
    // uses.
    class StandinServer : public vktest::BackendTest
    {
    protected:
        /** Sends these bytes as they are and returns the status line of the answer (empty when the
            connection closed without one). */
        std::string sendRaw (const std::string& bytes)
        {
            const int s = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) backend->port());
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            // The 10 second receive time-out makes recv fail instead of blocking for good when the
            // server neither answers nor closes.
            timeval timeout { 10, 0 };
            ::setsockopt (s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

            std::string reply;
            if (::connect (s, (sockaddr*) &address, sizeof (address)) == 0)
            {
                for (size_t sent = 0; sent < bytes.size();)
                {
                    // MSG_NOSIGNAL turns a write to a connection the server already closed into an
                    // error return instead of a SIGPIPE that would end the test process; the loop
                    // stops and any answer that came is still read.
                    const auto n = ::send (s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += (size_t) n;
                }
                ::shutdown (s, SHUT_WR);
                // With its write side shut, the server sees where the request ends; reading goes
                // on until it closes the connection or the time-out hits.
                char chunk[4096];
                for (ssize_t n; (n = ::recv (s, chunk, sizeof (chunk), 0)) > 0;)
                    reply.append (chunk, (size_t) n);
            }
            ::close (s);
            // Without any CRLF, find gives npos and the whole reply is returned, which is empty
            // when nothing came back.
            return reply.substr (0, reply.find ("\r\n"));
        }

        std::string post (const std::string& headers, const std::string& body)
        {
            // A path no route serves: a well-formed request is answered 404 and recorded.
            return sendRaw ("POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n\r\n" + body);
        }

        std::string health()
        {
            return sendRaw ("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->options().anonKey + "\r\n\r\n");
        }
    };
}

TEST_F (StandinServer, AMalformedRequestIsAnsweredAndTheNextOneServed)
{
    // Each pair tells a size that cannot be parsed from one that parses but is too big: 20 hex
    // digits f overflow 64 bits and get 400, while 15 parse to 0xfffffffffffffff and get 413;
    // likewise 20 decimal nines exceed the largest 64-bit value, while 999999999999 parses.
    const struct { const char* what; std::string headers, body, status; } cases[] {
        { "chunk size not a number", "Transfer-Encoding: chunked", "zz\r\n", "HTTP/1.1 400 Bad Request" },
        { "chunk size of 20 digits", "Transfer-Encoding: chunked", std::string (20, 'f') + "\r\n", "HTTP/1.1 400 Bad Request" },
        { "negative chunk size", "Transfer-Encoding: chunked", "-1\r\nx\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "empty chunk size", "Transfer-Encoding: chunked", "\r\n", "HTTP/1.1 400 Bad Request" },
        { "chunk size beyond any body", "Transfer-Encoding: chunked", "fffffffffffffff\r\n", "HTTP/1.1 413 Payload Too Large" },
        { "chunks adding up beyond any body", "Transfer-Encoding: chunked",
          "800000\r\n" + std::string (0x800000, 'x') + "\r\n800000\r\n" + std::string (0x800000, 'x') + "\r\n0\r\n\r\n",
          "HTTP/1.1 413 Payload Too Large" },
        { "length not a number", "Content-Length: zz", "", "HTTP/1.1 400 Bad Request" },
        { "length with trailing text", "Content-Length: 2x", "{}", "HTTP/1.1 400 Bad Request" },
        { "negative length", "Content-Length: -1", "{}", "HTTP/1.1 400 Bad Request" },
        { "length of 20 digits", "Content-Length: 99999999999999999999", "", "HTTP/1.1 400 Bad Request" },
        { "length beyond any body", "Content-Length: 999999999999", "", "HTTP/1.1 413 Payload Too Large" },
        { "header line without a colon", "Content-Type application/json", "", "HTTP/1.1 400 Bad Request" },
        { "head beyond any head", "X-Filler: " + std::string (1 << 17, 'a'), "", "HTTP/1.1 431 Request Header Fields Too Large" },
    };

    for (const auto& c : cases)
    {
        // The health request after each case, on a new connection, shows that the server survived
        // that input and still serves.
        EXPECT_EQ (post (c.headers, c.body), c.status) << c.what;
        EXPECT_EQ (health(), "HTTP/1.1 200 OK") << "after " << c.what;
    }

    EXPECT_EQ (sendRaw ("GARBAGE\r\n\r\n"), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ (sendRaw ("\r\n\r\n"), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ (health(), "HTTP/1.1 200 OK");

    // A well-formed chunked body still arrives whole, chunk extensions and all.
    EXPECT_EQ (post ("Transfer-Encoding: chunked", "3;ext=1\r\n{\"e\r\nA\r\nvent\":\"x\"}\r\n0\r\n\r\n"), "HTTP/1.1 404 Not Found");
    // The body is put together from a 3 byte chunk whose ;ext=1 extension is ignored, then a chunk
    // of hex A, 10 bytes, then the zero-size end chunk.
    EXPECT_EQ (backend->requestsTo ("POST", "/nowhere").back().body, "{\"event\":\"x\"}");
}

TEST_F (StandinServer, TheRequestLogKeepsTheLatestRequestsAndTheStartOfLargeBodies)
{
    // Twice what the log holds, in requests of the largest body it records.
    const auto bodyLimit = standin::Backend::recordedBodyLimit;
    // Enough largest-recorded bodies to fill the log twice, so the older half must have been
    // dropped; the checks below accept a log holding from a quarter to half of them.
    const auto sent = 2 * standin::Backend::requestLogBytes / bodyLimit;
    const std::string body (bodyLimit, 'x');
    for (size_t i = 0; i < sent; ++i)
        ASSERT_EQ (sendRaw ("POST /nowhere?n=" + std::to_string (i) + " HTTP/1.1\r\nContent-Length: "
                            + std::to_string (body.size()) + "\r\n\r\n" + body),
                   "HTTP/1.1 404 Not Found");

    const auto log = backend->requests();
    EXPECT_LE (log.size(), sent / 2);
    EXPECT_GE (log.size(), sent / 4);
    EXPECT_EQ (log.back().query, "n=" + std::to_string (sent - 1));
    // The kept entries are the newest, without gaps: if sent were 40 and 15 were kept, they would
    // run from n=25 to n=39.
    EXPECT_EQ (log.front().query, "n=" + std::to_string (sent - log.size()));

    const std::string large (1 << 20, 'y');
    // The 1 MiB body is answered in full, but the record keeps only its first bodyLimit bytes
    // while its Content-Length header still shows the whole size.
    EXPECT_EQ (post ("Content-Length: " + std::to_string (large.size()), large), "HTTP/1.1 404 Not Found");
    const auto recorded = backend->requests().back();
    EXPECT_EQ (recorded.path, "/nowhere");
    EXPECT_EQ (recorded.body, large.substr (0, bodyLimit));
    EXPECT_EQ (recorded.header ("Content-Length"), std::to_string (large.size()));
}
