/*
 * Serves HTTP/1.1 on the loopback interface, with one thread per connection and one request per
 * connection. start binds the listening socket and launches acceptLoop, which records each
 * accepted socket in openSockets and spawns a thread running serve, both under connectionsLock;
 * reapFinished joins threads whose finished flag is set. serve reads the head and body through
 * readRequest, answers a malformed request with a bare status, and passes a whole request to the
 * handler. It then writes the head and a body shaped by the Response's pacing, stall, filler,
 * chunk and length fields. stop clears running, which ends every loop, then shuts down the
 * listening and open sockets and joins every thread.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace standin
{
namespace
{
    // Compares ASCII letters without regard to case, so "content-length" matches "Content-Length";
    // strings of different length never match.
    bool equalsIgnoringCase (const std::string& a, const std::string& b)
    {
        return a.size() == b.size()
            && std::equal (a.begin(), a.end(), b.begin(),
                           [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
    }

    // Strips leading blanks and tabs, and trailing blanks, tabs and carriage returns; an all-blank
    // string gives an empty one. For example, "  gzip \r" becomes "gzip".
    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t");
        if (first == std::string::npos)
            return {};
        const auto last = s.find_last_not_of (" \t\r");
        return s.substr (first, last - first + 1);
    }

    // A '%' followed by two hex digits becomes that byte and '+' becomes a space; any other '%' is
    // kept as it is. For example, "a%20b+c" gives "a b c".
    std::string percentDecode (const std::string& s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i)
        {
            if (s[i] == '%' && i + 2 < s.size() && std::isxdigit ((unsigned char) s[i + 1]) && std::isxdigit ((unsigned char) s[i + 2]))
            {
                out += (char) std::stoi (s.substr (i + 1, 2), nullptr, 16);
                i += 2;
            }
            else
                out += s[i] == '+' ? ' ' : s[i];
        }
        return out;
    }

    // Codes not listed get the generic phrase "Status", which still makes a well-formed status
    // line.
    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 100: return "Continue";
            case 200: return "OK";
            case 201: return "Created";
            case 204: return "No Content";
            case 206: return "Partial Content";
            case 300: return "Multiple Choices";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 400: return "Bad Request";
            case 401: return "Unauthorized";
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 409: return "Conflict";
            case 413: return "Payload Too Large";
            case 422: return "Unprocessable Entity";
            case 429: return "Too Many Requests";
            case 431: return "Request Header Fields Too Large";
            case 500: return "Internal Server Error";
            case 502: return "Bad Gateway";
            case 503: return "Service Unavailable";
            default:  return "Status";
        }
    }

    // send may write only part of the data, so this loops until all is out. MSG_NOSIGNAL makes a
    // closed peer give an error instead of raising SIGPIPE. EINTR retries; any other error or a
    // zero return gives false.
    bool sendAll (int socket, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto sent = ::send (socket, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
            {
                if (sent < 0 && errno == EINTR)
                    continue;
                return false;
            }
            data += sent;
            size -= (size_t) sent;
        }
        return true;
    }

    /** Appends what the socket has next; false when it closed or failed. */
    bool receiveMore (int socket, std::string& buffer)
    {
        // One call appends whatever one recv delivers, up to 64 KiB. A closed peer (0) and any
        // error but EINTR give false, including the timeout set by SO_RCVTIMEO in serve.
        char chunk[65536];
        for (;;)
        {
            const auto got = ::recv (socket, chunk, sizeof (chunk), 0);
            if (got > 0)
            {
                buffer.append (chunk, (size_t) got);
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    /** Reads from the socket into buffer until it holds at least `wanted` bytes. */
    bool readAtLeast (int socket, std::string& buffer, size_t wanted)
    {
        // Bytes already in the buffer count toward wanted, so body bytes that arrived together
        // with the head are not read twice.
        while (buffer.size() < wanted)
            if (! receiveMore (socket, buffer))
                return false;
        return true;
    }

    bool readUntil (int socket, std::string& buffer, const std::string& marker, size_t limit)
    {
        // Gives up once the buffer holds more than limit bytes without the marker, so a head with
        // no blank line cannot grow without end. Both a closed socket and an overflow return
        // false; callers tell them apart by the buffer's size.
        while (buffer.find (marker) == std::string::npos)
            if (buffer.size() > limit || ! receiveMore (socket, buffer))
                return false;
        return true;
    }

    // What a request may bring: our clients send a small head and small JSON bodies.
    constexpr size_t maxHeadBytes = 64 * 1024, maxBodyBytes = 8 * 1024 * 1024;

    /** Why a request cannot be served: 0 when it can, -1 when the connection ended or timed out
        before it was whole (nothing to answer), otherwise the status to answer with. */
    constexpr int whole = 0, connectionGone = -1;

    /** Reads a size made of digits of that base only: whole when it is one, 400 when it is
        not a number that fits, 413 when it is more than any body may bring. */
    int parseSize (const std::string& text, int base, size_t& value)
    {
        // from_chars accepts only digits of the given base, with no sign or blanks. So "12 " or
        // "+5" fail the rest != end test and give 400, and a value too big for size_t sets error.
        // In base 16, "1A" gives 26.
        const auto end = text.data() + text.size();
        const auto [rest, error] = std::from_chars (text.data(), end, value, base);
        if (rest == text.data() || rest != end || error != std::errc())
            return 400;
        return value > maxBodyBytes ? 413 : whole;
    }

    // Each chunk is a hex size line, with any extensions after ';' dropped, then that many bytes
    // and a CRLF. A zero size ends the body, after which one more line ending is awaited; trailer
    // fields are not parsed into headers.
    int readChunkedBody (int socket, std::string& buffer, std::string& body)
    {
        for (;;)
        {
            if (! readUntil (socket, buffer, "\r\n", maxHeadBytes))
                return buffer.size() > maxHeadBytes ? 400 : connectionGone;
            const auto lineEnd = buffer.find ("\r\n");
            auto sizeText = buffer.substr (0, lineEnd);
            sizeText = trim (sizeText.substr (0, sizeText.find (';')));  // without chunk extensions
            buffer.erase (0, lineEnd + 2);

            size_t size = 0;
            if (const auto problem = parseSize (sizeText, 16, size); problem != whole)
                return problem;
            if (size == 0)
                return readUntil (socket, buffer, "\r\n", maxHeadBytes) ? whole : connectionGone;
            // The running total is checked before the chunk is read, so an oversized chunk is
            // refused without receiving it.
            if (body.size() + size > maxBodyBytes)
                return 413;
            // The + 2 takes in the CRLF after the chunk data; it is erased along with the data but
            // not checked.
            if (! readAtLeast (socket, buffer, size + 2))
                return connectionGone;
            body.append (buffer, 0, size);
            buffer.erase (0, size + 2);
        }
    }

    /** Reads one request from the socket: its head, then its body by length or in chunks. */
    int readRequest (int socket, std::string& buffer, Request& request)
    {
        if (! readUntil (socket, buffer, "\r\n\r\n", maxHeadBytes))
            return buffer.size() > maxHeadBytes ? 431 : connectionGone;

        const auto headEnd = buffer.find ("\r\n\r\n");
        // One recv can bring far more than the limit at once, so the marker may lie beyond
        // maxHeadBytes even though readUntil succeeded.
        if (headEnd > maxHeadBytes)
            return 431;
        std::istringstream head (buffer.substr (0, headEnd));
        // The head and its blank line are removed, leaving buffer to start with any body bytes
        // that came in with the head.
        buffer.erase (0, headEnd + 4);

        std::string line;
        // Lines are split on '\n' only, so each keeps its '\r'; extraction with >> treats it as
        // white space, and trim removes it from header values.
        std::getline (head, line);
        std::istringstream requestLine (line);
        std::string version, extra;
        requestLine >> request.method >> request.target >> version;
        // The request line must be exactly three words, and the third must start with "HTTP/"; a
        // fourth word also makes it 400.
        if (request.method.empty() || request.target.empty() || version.rfind ("HTTP/", 0) != 0 || (requestLine >> extra))
            return 400;

        // The target is split at its first '?'; without one, the query stays empty.
        const auto questionMark = request.target.find ('?');
        request.path = request.target.substr (0, questionMark);
        if (questionMark != std::string::npos)
            request.query = request.target.substr (questionMark + 1);

        while (std::getline (head, line))
        {
            const auto colon = line.find (':');
            // A header line with no colon, or one that starts with a colon, makes the request 400.
            // Repeated names are all kept, in the order they arrived.
            if (colon == std::string::npos || colon == 0)
                return 400;
            request.headers.emplace_back (line.substr (0, colon), trim (line.substr (colon + 1)));
        }

        // Clients that wait for permission before sending a body get the interim answer here,
        // before the body is read; the send's result is not checked.
        if (equalsIgnoringCase (request.header ("Expect"), "100-continue"))
        {
            const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            sendAll (socket, cont.data(), cont.size());
        }

        // Chunked encoding is chosen over Content-Length when both are present. With neither, the
        // body stays empty.
        if (equalsIgnoringCase (request.header ("Transfer-Encoding"), "chunked"))
            return readChunkedBody (socket, buffer, request.body);

        if (request.hasHeader ("Content-Length"))
        {
            size_t length = 0;
            if (const auto problem = parseSize (request.header ("Content-Length"), 10, length); problem != whole)
                return problem;
            if (! readAtLeast (socket, buffer, length))
                return connectionGone;
            // Bytes beyond length stay in the buffer unused, since each connection serves only one
            // request.
            request.body = buffer.substr (0, length);
        }
        return whole;
    }
}

// Linear search; the first header with a matching name wins.
std::string Request::header (const std::string& name) const
{
    for (auto& [key, value] : headers)
        if (equalsIgnoringCase (key, name))
            return value;
    return {};
}

bool Request::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(),
                        [&] (auto& h) { return equalsIgnoringCase (h.first, name); });
}

// Splits on '&', then at the first '=', decoding both sides. A part without '=' gets an empty
// value, so "a=1&b" gives (a, 1) and (b, "").
HeaderList Request::queryParams() const
{
    HeaderList params;
    std::istringstream parts (query);
    std::string part;
    while (std::getline (parts, part, '&'))
    {
        const auto eq = part.find ('=');
        params.emplace_back (percentDecode (part.substr (0, eq)),
                             eq == std::string::npos ? std::string() : percentDecode (part.substr (eq + 1)));
    }
    return params;
}

// Decoded names are compared exactly and the first match wins; an absent parameter and an empty
// value both give "".
std::string Request::queryParam (const std::string& name) const
{
    for (auto& [key, value] : queryParams())
        if (key == name)
            return value;
    return {};
}

Response Response::json (int status, const std::string& body)
{
    Response r;
    r.status = status;
    r.headers.emplace_back ("Content-Type", "application/json");
    r.body = body;
    return r;
}

HttpServer::HttpServer (Handler h) : handler (std::move (h)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::start (int port)
{
    // SOCK_CLOEXEC keeps the socket out of child processes; SO_REUSEADDR lets a restart rebind a
    // port still in TIME_WAIT.
    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return -1;

    int yes = 1;
    ::setsockopt (listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (listenSocket, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listenSocket, 64) != 0)
    {
        ::close (listenSocket);
        listenSocket = -1;
        return -1;
    }

    // Reads back the port the kernel picked when port was 0.
    socklen_t length = sizeof (address);
    ::getsockname (listenSocket, (sockaddr*) &address, &length);
    boundPort = ntohs (address.sin_port);

    // running must be true before the thread starts, or acceptLoop would exit at once.
    running = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return boundPort;
}

void HttpServer::stop()
{
    // exchange lets only the first call proceed, so the destructor's call after an explicit stop,
    // or a stop on a server never started, returns at once.
    if (! running.exchange (false))
        return;

    // Wakes paced senders waiting in interruptibleSleep; shutting the listening socket down makes
    // a blocked accept4 return, so the accept thread sees running false and ends.
    sleepWake.notify_all();
    ::shutdown (listenSocket, SHUT_RDWR);
    ::close (listenSocket);
    acceptThread.join();

    std::vector<Connection> toJoin;
    {
        // Shutting down the open sockets makes serve threads blocked in recv or send return. They
        // are joined outside the lock because each serve thread takes connectionsLock before it
        // ends.
        std::lock_guard<std::mutex> lock (connectionsLock);
        for (auto s : openSockets)
            ::shutdown (s, SHUT_RDWR);
        toJoin.swap (connections);
    }
    for (auto& c : toJoin)
        c.thread.join();
}

void HttpServer::interruptibleSleep (int ms)
{
    std::unique_lock<std::mutex> lock (sleepLock);
    // The predicate makes the wait end at once if stop has already run, and it guards against
    // spurious wakeups.
    sleepWake.wait_for (lock, std::chrono::milliseconds (ms), [this] { return ! running.load(); });
}

void HttpServer::acceptLoop()
{
    while (running)
    {
        const int client = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
            // Failures while running, such as an interrupted call, just retry.
            if (! running)
                break;
            continue;
        }

        // Finished threads are joined as each new connection arrives, so connections does not keep
        // one record per request ever served.
        reapFinished();
        std::lock_guard<std::mutex> lock (connectionsLock);
        // The socket is listed before its thread starts, so stop can always shut it down. The
        // shared flag is set only after serve returns, which is what reapFinished checks.
        openSockets.push_back (client);
        auto finished = std::make_shared<std::atomic<bool>> (false);
        connections.push_back ({ std::thread ([this, client, finished] { serve (client); *finished = true; }), finished });
    }
}

void HttpServer::reapFinished()
{
    std::vector<Connection> done;
    {
        std::lock_guard<std::mutex> lock (connectionsLock);
        // partition puts unfinished records first; the finished ones are moved out and joined
        // outside the lock.
        auto firstDone = std::partition (connections.begin(), connections.end(),
                                         [] (const Connection& c) { return ! c.finished->load(); });
        std::move (firstDone, connections.end(), std::back_inserter (done));
        connections.erase (firstDone, connections.end());
    }
    for (auto& c : done)
        c.thread.join();
}

bool HttpServer::sendBody (int socket, const char* data, size_t size, const Response& response, long long& sent)
{
    // Without pacing or a stall, the data goes out in one sendAll. Otherwise it goes in steps of
    // bytesPerSecond / 10 (at least 1) with a 100 ms sleep after each, so 1000 bytes a second
    // gives 100-byte pieces. sent carries over between calls, so the stall counts the whole body.
    if (response.bytesPerSecond <= 0 && response.stallAfterBytes < 0)
        return sendAll (socket, data, size);

    // A slow link: a tenth of the rate every tenth of a second, up to the stall.
    const auto step = response.bytesPerSecond > 0 ? std::max<size_t> (1, (size_t) response.bytesPerSecond / 10) : size;
    while (size > 0 && running)
    {
        auto piece = std::min (size, step);
        // With a stall at 150 and 100-byte steps, this sends 100, then 50, and then a zero piece.
        if (response.stallAfterBytes >= 0)
            piece = (size_t) std::min ((long long) piece, std::max (0LL, response.stallAfterBytes - sent));
        // A zero piece means the stall is reached; the connection is held, then false stops the
        // caller from sending more.
        if (piece == 0)
        {
            holdUntilClosed (socket);
            return false;
        }
        if (! sendAll (socket, data, piece))
            return false;
        data += piece;
        size -= piece;
        sent += (long long) piece;
        if (response.bytesPerSecond > 0)
            interruptibleSleep (100);
    }
    // False when stop interrupted the loop before everything went out.
    return size == 0;
}

void HttpServer::sendFiller (int socket, const Response& response)
{
    // Filler is sent in 64 KiB pieces of blanks through sendBody, so pacing and stalls apply to it
    // as well.
    const std::vector<char> blanks (1 << 16, ' ');
    long long sent = 0;
    while (sent < response.fillBytes && running)
    {
        const auto piece = (size_t) std::min ((long long) blanks.size(), response.fillBytes - sent);
        const auto before = sent;
        if (! sendBody (socket, blanks.data(), piece, response, sent))
            return;
        if (response.bytesPerSecond <= 0 && response.stallAfterBytes < 0)
            sent = before + (long long) piece;  // sendBody counts only the paced bytes
    }
}

void HttpServer::holdUntilClosed (int socket)
{
    // Polls in 100 ms steps so a stop is noticed quickly. Whatever the client sends is read and
    // dropped, and the loop returns when the client closes (recv gives 0) or on a hard error.
    while (running)
    {
        pollfd waiting { socket, POLLIN, 0 };
        if (::poll (&waiting, 1, 100) <= 0)
            continue;
        char scratch[4096];
        const auto got = ::recv (socket, scratch, sizeof (scratch), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

void HttpServer::serve (int socket)
{
    // A client that stops sending for 30 seconds makes readRequest report connectionGone instead
    // of holding the thread forever.
    timeval timeout { 30, 0 };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    std::string buffer;
    Request request;
    const auto problem = readRequest (socket, buffer, request);
    const bool ok = problem == whole;
    // Only positive problems are answered; connectionGone gets no reply.
    if (problem > 0)
    {
        const auto answer = "HTTP/1.1 " + std::to_string (problem) + ' ' + reasonPhrase (problem)
                          + "\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll (socket, answer.data(), answer.size());

        // What the client still sends is read and dropped for a moment: closed with unread
        // bytes, the socket would be reset, and the client might lose the answer.
        ::shutdown (socket, SHUT_WR);
        timeval drainTimeout { 1, 0 };
        ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &drainTimeout, sizeof (drainTimeout));
        char scrap[65536];
        // Draining stops after maxBodyBytes, at the end of the stream, or after one second with
        // nothing received.
        for (size_t drained = 0; drained < maxBodyBytes;)
        {
            const auto got = ::recv (socket, scrap, sizeof (scrap), 0);
            if (got <= 0)
                break;
            drained += (size_t) got;
        }
    }

    if (ok)
    {
        Response response;
        try
        {
            // A std::exception from the handler becomes a 500 JSON answer carrying its message.
            response = handler (request);
        }
        catch (const std::exception& e)
        {
            response = Response::json (500, std::string ("{\"error\":\"internal\",\"message\":\"") + e.what() + "\"}");
        }

        // With dropConnection, nothing is written and the socket is just shut down and closed
        // below.
        if (! response.dropConnection)
        {
            std::ifstream file;
            size_t length = response.body.size();
            if (! response.bodyFile.empty())
            {
                // Opened at the end so that tellg gives the file's size; a file that cannot be
                // opened gives 0.
                file.open (response.bodyFile, std::ios::binary | std::ios::ate);
                length = file ? (size_t) file.tellg() : 0;
                file.seekg (0);
            }

            // The announced length comes from the body or file, then fillBytes, then
            // declaredLength, the last set one winning. So fillBytes 1000 with declaredLength 2000
            // announces 2000 but sends 1000 blanks.
            if (response.fillBytes >= 0)
                length = (size_t) response.fillBytes;
            if (response.declaredLength >= 0)
                length = (size_t) response.declaredLength;

            std::ostringstream out;
            out << "HTTP/1.1 " << response.status << ' ' << reasonPhrase (response.status) << "\r\n";
            for (auto& [key, value] : response.headers)
                out << key << ": " << value << "\r\n";
            // Chunked mode writes its single size line right after the head, and no closing
            // zero-size chunk is ever sent.
            if (! response.chunkSize.empty())
                out << "Transfer-Encoding: chunked\r\n";
            else if (! response.omitContentLength)
                out << "Content-Length: " << length << "\r\n";
            out << "Connection: close\r\n\r\n";
            if (! response.chunkSize.empty())
                out << response.chunkSize << "\r\n";

            const auto headText = out.str();
            bool sending = sendAll (socket, headText.data(), headText.size());
            // HEAD gets the same head, including the length, but no body.
            if (request.method != "HEAD")
            {
                if (response.fillBytes >= 0)
                {
                    if (sending)
                        sendFiller (socket, response);
                }
                else if (file.is_open())
                {
                    std::vector<char> chunk (1 << 16);
                    long long sent = 0;
                    // The final read that reaches end of file still sends its gcount bytes; only
                    // then does file test false and end the loop.
                    while (sending && running && file)
                    {
                        file.read (chunk.data(), (std::streamsize) chunk.size());
                        sending = sendBody (socket, chunk.data(), (size_t) file.gcount(), response, sent);
                    }
                }
                else if (sending)
                {
                    long long sent = 0;
                    sendBody (socket, response.body.data(), response.body.size(), response, sent);
                }
            }
        }
    }

    ::shutdown (socket, SHUT_WR);
    {
        std::lock_guard<std::mutex> lock (connectionsLock);
        openSockets.erase (std::remove (openSockets.begin(), openSockets.end(), socket), openSockets.end());
    }
    ::close (socket);
}
}
