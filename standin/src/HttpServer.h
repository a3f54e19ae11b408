#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin
{
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    /** One request as it arrived: header lines keep their order and their case. */
    struct Request
    {
        std::string method;
        std::string target;  // path and query, as sent
        std::string path;
        std::string query;   // without the '?'
        HeaderList headers;
        std::string body;

        /** First header of that name, compared ignoring case; empty when absent. */
        std::string header (const std::string& name) const;
        bool hasHeader (const std::string& name) const;
        /** Value of a query parameter (not URL-decoded beyond %XX and '+'). */
        std::string queryParam (const std::string& name) const;
        /** Every query parameter in order, decoded the same way. */
        HeaderList queryParams() const;
    };

    struct Response
    {
        int status = 200;
        HeaderList headers;
        std::string body;
        /** When set, the body is streamed from this file instead. */
        std::string bodyFile;
        /** Leave out Content-Length and end the body by closing the connection. */
        bool omitContentLength = false;
        /** Close the connection without answering at all. */
        bool dropConnection = false;
        /** Send the body no faster than this many bytes a second (0: as fast as it goes). */
        int bytesPerSecond = 0;
        /** Send no more of the body after this many bytes, and hold the connection open until the
            client closes it or the server stops (-1: the whole body). */
        long long stallAfterBytes = -1;
        /** Send this many filler bytes (blanks) in place of the body, made as they go (-1: the body). */
        long long fillBytes = -1;
        /** Announce this Content-Length whatever is sent (-1: the length of what is sent). */
        long long declaredLength = -1;
        /** When set, send the body chunked, as one chunk announced with this size line, never ended. */
        std::string chunkSize;

        static Response json (int status, const std::string& body);
    };

    /** A small HTTP/1.1 server on 127.0.0.1, one thread per connection, one request
        per connection. Written for the stand-in backend: it records header lines in
        the order they arrived, which general-purpose servers do not keep. */
    class HttpServer
    {
    public:
        using Handler = std::function<Response (const Request&)>;

        explicit HttpServer (Handler handler);
        ~HttpServer();

        /** Binds 127.0.0.1:port (0 picks a free port) and starts serving; returns the port or -1. */
        int start (int port);
        void stop();
        int port() const { return boundPort; }

        /** Sleeps up to ms, returning early when the server stops. */
        void interruptibleSleep (int ms);

    private:
        void acceptLoop();
        void serve (int socket);
        bool sendBody (int socket, const char* data, size_t size, const Response& response, long long& sent);
        void sendFiller (int socket, const Response& response);
        void holdUntilClosed (int socket);
        void reapFinished();

        Handler handler;
        int listenSocket = -1;
        int boundPort = -1;
        std::atomic<bool> running { false };
        std::thread acceptThread;
        std::mutex connectionsLock;
        struct Connection
        {
            std::thread thread;
            std::shared_ptr<std::atomic<bool>> finished;
        };
        std::vector<Connection> connections;
        std::vector<int> openSockets;
        std::mutex sleepLock;
        std::condition_variable sleepWake;
    };
}
