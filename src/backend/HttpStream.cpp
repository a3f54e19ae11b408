#include "HttpStream.h"
#include "OutsideInput.h"
#include "platform/SharedLibrary.h"

#include <curl/curl.h>
#include <cmath>

namespace http
{
namespace
{
    // Longest a wait for the socket lasts before the loop looks at the cancel flag again.
    constexpr int pollSliceMs = 1000;

    // How much later than the wait asked for a look at the clock may come and still count:
    // a later one means that the process did not run meanwhile (stopped, suspended, starved).
    constexpr double lateLookMs = 1000;

    // The low-speed check JUCE asks of libcurl: under this many bytes a second, over the
    // connection time-out, fails the request.
    constexpr juce::int64 lowSpeedBytesPerSecond = 100;

    /** libcurl, opened at the first request rather than at launch: with all it pulls in (TLS,
        Kerberos, LDAP, SSH...) it was the largest part of loading the program, and the first
        request runs on a worker anyway. */
    struct Curl
    {
        decltype (&curl_global_init) global_init = nullptr;
        decltype (&curl_version_info) version_info = nullptr;
        decltype (&curl_easy_init) easy_init = nullptr;
        decltype (&curl_easy_setopt) easy_setopt = nullptr;
        decltype (&curl_easy_getinfo) easy_getinfo = nullptr;
        decltype (&curl_easy_cleanup) easy_cleanup = nullptr;
        decltype (&curl_multi_init) multi_init = nullptr;
        decltype (&curl_multi_add_handle) multi_add_handle = nullptr;
        decltype (&curl_multi_remove_handle) multi_remove_handle = nullptr;
        decltype (&curl_multi_perform) multi_perform = nullptr;
        decltype (&curl_multi_poll) multi_poll = nullptr;
        decltype (&curl_multi_wakeup) multi_wakeup = nullptr;
        decltype (&curl_multi_info_read) multi_info_read = nullptr;
        decltype (&curl_multi_cleanup) multi_cleanup = nullptr;
        decltype (&curl_slist_append) slist_append = nullptr;
        decltype (&curl_slist_free_all) slist_free_all = nullptr;
        decltype (&curl_easy_nextheader) easy_nextheader = nullptr;  // libcurl 7.83 on; optional

        /** The library, ready for handles; nullptr when it cannot be opened. Set up once per
            process and never undone: threads may still be sending at exit. */
        static const Curl* get() { return platform::loadedOnce<Curl>(); }

        bool load()
        {
            const platform::SharedLibrary library ("libcurl.so.4");
            // Only a caller that asks for the reply's headers needs it; an older libcurl gives none.
            library.find (easy_nextheader, "curl_easy_nextheader");
            return library.find (global_init, "curl_global_init") && library.find (version_info, "curl_version_info")
                && library.find (easy_init, "curl_easy_init") && library.find (easy_setopt, "curl_easy_setopt")
                && library.find (easy_getinfo, "curl_easy_getinfo") && library.find (easy_cleanup, "curl_easy_cleanup")
                && library.find (multi_init, "curl_multi_init") && library.find (multi_add_handle, "curl_multi_add_handle")
                && library.find (multi_remove_handle, "curl_multi_remove_handle")
                && library.find (multi_perform, "curl_multi_perform") && library.find (multi_poll, "curl_multi_poll")
                && library.find (multi_wakeup, "curl_multi_wakeup") && library.find (multi_info_read, "curl_multi_info_read")
                && library.find (multi_cleanup, "curl_multi_cleanup") && library.find (slist_append, "curl_slist_append")
                && library.find (slist_free_all, "curl_slist_free_all")
                && global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        }
    };

    /** Only for a stream whose handles were made, so the library is there. */
    const Curl& lib() { return *Curl::get(); }

    CURLM* asMulti (void* handle) { return static_cast<CURLM*> (handle); }
    CURL* asEasy (void* handle)   { return static_cast<CURL*> (handle); }
}

Stream::Stream (const juce::URL& url, const juce::URL::InputStreamOptions& options)
{
    // Every request of this program carries its query in the address.
    jassert (options.getParameterHandling() == juce::URL::ParameterHandling::inAddress);
    jassert (options.getProgressCallback() == nullptr);
    responseHeaders = options.getResponseHeaders();

    if (Curl::get() == nullptr)
        return;

    multi = lib().multi_init();
    easy = lib().easy_init();
    if (multi == nullptr || easy == nullptr)
        return;

    body = url.getPostDataAsMemoryBlock();
    const auto hasBody = ! body.isEmpty();
    auto verb = options.getHttpRequestCmd();
    if (verb.isEmpty())
        verb = hasBody ? "POST" : "GET";

    // The header lines as JUCE sends them: the caller's, then a form content type for a body
    // that names none, then the body's length.
    juce::StringArray lines;
    lines.addLines (options.getExtraHeaders());
    if (hasBody)
    {
        if (! options.getExtraHeaders().containsIgnoreCase ("Content-Type"))
            lines.add ("Content-Type: application/x-www-form-urlencoded");
        lines.add ("Content-length: " + juce::String ((int) body.getSize()));
        lines.add ("Expect:");  // no extra round trip before the body
    }
    curl_slist* list = nullptr;
    for (const auto& line : lines)
        if (line.isNotEmpty())
            list = lib().slist_append (list, line.toRawUTF8());
    headerList = list;

    const auto address = url.toString (true);
    description = verb + " " + url.toString (false);
    const auto redirects = options.getNumRedirectsToFollow();
    const auto userAgent = juce::String ("curl/") + lib().version_info (CURLVERSION_NOW)->version;

    auto* handle = asEasy (easy);
    auto ok = lib().easy_setopt (handle, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_WRITEDATA, this) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_MAXREDIRS, (long) redirects) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
           && lib().easy_setopt (handle, CURLOPT_HTTPHEADER, list) == CURLE_OK;

    if (ok && hasBody)
        ok = lib().easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getSize()) == CURLE_OK
          && lib().easy_setopt (handle, CURLOPT_POSTFIELDS, body.getData()) == CURLE_OK;

    if (ok && verb != (hasBody ? "POST" : "GET"))
        ok = lib().easy_setopt (handle, CURLOPT_CUSTOMREQUEST, verb.toRawUTF8()) == CURLE_OK;

    // The low-speed check is ours, not libcurl's: libcurl's counts a stop of the process
    // as a slow link, and fails a reply that arrived meanwhile.
    if (ok && options.getConnectionTimeoutMs() > 0)
    {
        const auto seconds = ((long) options.getConnectionTimeoutMs() + 999) / 1000;
        ok = lib().easy_setopt (handle, CURLOPT_CONNECTTIMEOUT, seconds) == CURLE_OK;
        lowSpeedWindowMs = (int) seconds * 1000;
        lowSpeedBytes = lowSpeedBytesPerSecond * seconds;
    }

    // The handle joins the transfer at the first step, once the limits are known.
    ready = ok;
    lastLook = juce::Time::getMillisecondCounterHiRes();
}

Stream::~Stream()
{
    if (started)
        lib().multi_remove_handle (asMulti (multi), asEasy (easy));
    if (easy != nullptr)
        lib().easy_cleanup (asEasy (easy));
    if (multi != nullptr)
        lib().multi_cleanup (asMulti (multi));
    if (headerList != nullptr)
        lib().slist_free_all (static_cast<curl_slist*> (headerList));
}

bool Stream::connect()
{
    while (! finished && ! hasBuffered())
        step();

    return ! isError();
}

void Stream::cancel()
{
    cancelled = true;
    // The one libcurl call made for another thread's handle: it ends that thread's wait.
    if (multi != nullptr)
        lib().multi_wakeup (asMulti (multi));
}

bool Stream::isError() const
{
    return failed || cancelled;
}

bool Stream::isExhausted()
{
    return (finished || cancelled) && ! hasBuffered();
}

int Stream::read (void* destBuffer, int maxBytesToRead)
{
    // Fills the whole request, as JUCE's stream does, unless the body ends first.
    return take (destBuffer, maxBytesToRead, true);
}

int Stream::readSome (void* destBuffer, int maxBytesToRead)
{
    return take (destBuffer, maxBytesToRead, false);
}

int Stream::take (void* destBuffer, int maxBytesToRead, bool fill)
{
    auto* out = static_cast<char*> (destBuffer);
    const auto wanted = (size_t) juce::jmax (0, maxBytesToRead);
    size_t done = 0;

    while (done < wanted && (fill || done == 0))
    {
        if (hasBuffered())
        {
            const auto count = juce::jmin (wanted - done, buffer.size() - bufferStart);
            std::memcpy (out + done, buffer.data() + bufferStart, count);
            done += count;
            bufferStart += count;
            if (bufferStart == buffer.size())
            {
                buffer.clear();
                bufferStart = 0;
            }
            continue;
        }

        if (finished || cancelled)
            break;

        // What arrives now goes straight into the reader's memory; only the rest is buffered.
        direct = out + done;
        directRoom = wanted - done;
        step();
        done = wanted - directRoom;
        direct = nullptr;
        directRoom = 0;
    }

    position += (juce::int64) done;
    return (int) done;
}

bool Stream::setPosition (juce::int64 newPosition)
{
    // Forwards only, by reading: what has gone by is not kept.
    char scratch[16384];
    while (position < newPosition)
        if (read (scratch, (int) juce::jmin ((juce::int64) sizeof (scratch), newPosition - position)) <= 0)
            return false;
    return position == newPosition;
}

void Stream::step()
{
    // An announced length over the limit is refused by libcurl before any of the body.
    if (! started && ready && ! cancelled)
    {
        started = (limits.maxBodyBytes < 0
                   || lib().easy_setopt (asEasy (easy), CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) limits.maxBodyBytes) == CURLE_OK)
               && lib().multi_add_handle (asMulti (multi), asEasy (easy)) == CURLM_OK;
        ready = false;
        lastLook = juce::Time::getMillisecondCounterHiRes();
    }

    // A request whose handles could not be made, or that was cancelled, ends here: a read
    // then gives nothing rather than reaching a library that may not be there.
    if (cancelled || ! started)
    {
        failed = finished = true;
        return;
    }

    // The transfer goes first, the limits after: what arrived while the process was stopped
    // is taken before any limit is looked at.
    int running = 0;
    receivedInStep = false;
    const auto performed = lib().multi_perform (asMulti (multi), &running) == CURLM_OK;

    const auto hadReply = statusCode != 0;
    takeReplyInfo();
    const auto now = runningMs();
    if (receivedInStep || (statusCode != 0 && ! hadReply))
        lastArrival = now;

    if (! performed)
    {
        failed = finished = true;
        return;
    }

    if (running == 0)
    {
        int left = 0;
        auto result = CURLE_RECV_ERROR;
        while (auto* message = lib().multi_info_read (asMulti (multi), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
        finished = true;
        failed = result != CURLE_OK;
        if (bodyTooLong || result == CURLE_FILESIZE_EXCEEDED)
            refuse ("its body is longer than " + juce::String (limits.maxBodyBytes) + " bytes");
        return;
    }

    if (limits.deadlineMs > 0 && now >= limits.deadlineMs)
    {
        refuse ("it took longer than " + juce::String (limits.deadlineMs) + " ms");
        return;
    }

    if (tooSlow (now))
    {
        failed = finished = true;
        return;
    }

    if (receivedInStep)
        return;

    // A link that has gone silent ends here rather than at the time-out's far end.
    auto waitMs = (double) pollSliceMs;
    if (stallLimitMs > 0)
        waitMs = juce::jmin (waitMs, lastArrival + stallLimitMs - now);
    if (limits.deadlineMs > 0)
        waitMs = juce::jmin (waitMs, limits.deadlineMs - now);
    if (lowSpeedWindowMs > 0)
        waitMs = juce::jmin (waitMs, windowStart + lowSpeedWindowMs - now);

    // Nothing new for the reader yet: wait for the socket, libcurl's own timers or a cancel.
    waitedMs = juce::jmax (1.0, std::ceil (waitMs));
    lib().multi_poll (asMulti (multi), nullptr, 0, (int) waitedMs, nullptr);
}

double Stream::runningMs()
{
    // Time in which the process did not run counts for none of the limits, so that what
    // arrived meanwhile is read, not timed out; at most the wait asked for goes uncounted.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto gap = now - lastLook;
    if (gap >= 0 && gap <= waitedMs + lateLookMs)
        ranMs += gap;
    lastLook = now;
    waitedMs = 0;
    return ranMs;
}

bool Stream::tooSlow (double now)
{
    if (stallLimitMs > 0 && now - lastArrival >= stallLimitMs)
        return true;

    if (lowSpeedWindowMs <= 0 || now - windowStart < lowSpeedWindowMs)
        return false;

    // The bytes of one whole window decide; the next window starts afresh.
    const auto slow = windowBytes < lowSpeedBytes;
    windowStart = now;
    windowBytes = 0;
    return slow;
}

void Stream::refuse (const juce::String& reason)
{
    failed = finished = refused = true;
    outside::logRefusal ("The reply to " + description, reason);
}

void Stream::takeReplyInfo()
{
    long code = 0;
    if (lib().easy_getinfo (asEasy (easy), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
        statusCode = (int) code;

    curl_off_t length = -1;
    if (lib().easy_getinfo (asEasy (easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        contentLength = (juce::int64) length;

    // The last reply's headers (after any redirect), as libcurl holds them: it bounds their size.
    if (responseHeaders != nullptr && statusCode != 0 && lib().easy_nextheader != nullptr)
    {
        responseHeaders->clear();
        for (auto* header = lib().easy_nextheader (asEasy (easy), CURLH_HEADER, -1, nullptr); header != nullptr;
             header = lib().easy_nextheader (asEasy (easy), CURLH_HEADER, -1, header))
            responseHeaders->set (header->name, header->value);
    }
}

size_t Stream::receiveBody (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<Stream*> (self);
    const auto bytes = size * count;

    // Past the limit the transfer ends: a count short of what was handed over stops libcurl.
    if (stream.limits.maxBodyBytes >= 0 && (juce::int64) bytes > stream.limits.maxBodyBytes - stream.received)
    {
        stream.bodyTooLong = true;
        return 0;
    }
    stream.received += (juce::int64) bytes;
    stream.windowBytes += (juce::int64) bytes;

    const auto taken = juce::jmin (bytes, stream.directRoom);
    if (taken > 0)
    {
        std::memcpy (stream.direct, data, taken);
        stream.direct += taken;
        stream.directRoom -= taken;
    }
    stream.buffer.insert (stream.buffer.end(), data + taken, data + bytes);
    stream.receivedInStep = stream.receivedInStep || bytes > 0;
    return bytes;
}

std::unique_ptr<Stream> openStream (const juce::URL& url, const juce::URL::InputStreamOptions& options,
                                    const Limits& limits)
{
    auto stream = std::make_unique<Stream> (url, options);
    stream->setLimits (limits);
    const auto connected = stream->connect();

    if (auto* status = options.getStatusCode())
        *status = stream->getStatusCode();

    if (! connected)
        return nullptr;
    return stream;
}
}
