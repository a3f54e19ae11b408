#include "HttpStream.h"

#include <curl/curl.h>

namespace http
{
namespace
{
    // Longest a wait for the socket lasts before the loop looks at the cancel flag again.
    constexpr int pollSliceMs = 1000;

    bool curlReady()
    {
        // Once per process, before any thread makes a handle; never undone, as threads may still
        // be sending at exit.
        static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return ready;
    }

    CURLM* asMulti (void* handle) { return static_cast<CURLM*> (handle); }
    CURL* asEasy (void* handle)   { return static_cast<CURL*> (handle); }
}

Stream::Stream (const juce::URL& url, const juce::URL::InputStreamOptions& options)
{
    // Every request of this program carries its query in the address.
    jassert (options.getParameterHandling() == juce::URL::ParameterHandling::inAddress);
    jassert (options.getProgressCallback() == nullptr && options.getResponseHeaders() == nullptr);

    if (! curlReady())
        return;

    multi = curl_multi_init();
    easy = curl_easy_init();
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
            list = curl_slist_append (list, line.toRawUTF8());
    headerList = list;

    const auto address = url.toString (true);
    const auto redirects = options.getNumRedirectsToFollow();
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    auto* handle = asEasy (easy);
    auto ok = curl_easy_setopt (handle, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_WRITEDATA, this) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_MAXREDIRS, (long) redirects) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
           && curl_easy_setopt (handle, CURLOPT_HTTPHEADER, list) == CURLE_OK;

    if (ok && hasBody)
        ok = curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getSize()) == CURLE_OK
          && curl_easy_setopt (handle, CURLOPT_POSTFIELDS, body.getData()) == CURLE_OK;

    if (ok && verb != (hasBody ? "POST" : "GET"))
        ok = curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, verb.toRawUTF8()) == CURLE_OK;

    if (ok && options.getConnectionTimeoutMs() > 0)
    {
        const auto seconds = ((long) options.getConnectionTimeoutMs() + 999) / 1000;
        ok = curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT, seconds) == CURLE_OK
          && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
          && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
    }

    if (ok && curl_multi_add_handle (asMulti (multi), handle) == CURLM_OK)
        started = true;
}

Stream::~Stream()
{
    if (started)
        curl_multi_remove_handle (asMulti (multi), asEasy (easy));
    if (easy != nullptr)
        curl_easy_cleanup (asEasy (easy));
    if (multi != nullptr)
        curl_multi_cleanup (asMulti (multi));
    if (headerList != nullptr)
        curl_slist_free_all (static_cast<curl_slist*> (headerList));
}

bool Stream::connect()
{
    if (! started)
        failed = finished = true;

    while (! finished && ! hasBuffered())
        step();

    return ! isError();
}

void Stream::cancel()
{
    cancelled = true;
    // The one libcurl call made for another thread's handle: it ends that thread's wait.
    if (multi != nullptr)
        curl_multi_wakeup (asMulti (multi));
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
    auto* out = static_cast<char*> (destBuffer);
    const auto wanted = (size_t) juce::jmax (0, maxBytesToRead);
    size_t done = 0;

    while (done < wanted)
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
    if (cancelled)
    {
        failed = finished = true;
        return;
    }

    int running = 0;
    receivedInStep = false;
    if (curl_multi_perform (asMulti (multi), &running) != CURLM_OK)
    {
        failed = finished = true;
        return;
    }

    takeReplyInfo();

    if (running == 0)
    {
        int left = 0;
        failed = true;
        while (auto* message = curl_multi_info_read (asMulti (multi), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                failed = message->data.result != CURLE_OK;
        finished = true;
        return;
    }

    // Nothing new for the reader yet: wait for the socket, libcurl's own timers or a cancel.
    if (! receivedInStep)
        curl_multi_poll (asMulti (multi), nullptr, 0, pollSliceMs, nullptr);
}

void Stream::takeReplyInfo()
{
    long code = 0;
    if (curl_easy_getinfo (asEasy (easy), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
        statusCode = (int) code;

    curl_off_t length = -1;
    if (curl_easy_getinfo (asEasy (easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        contentLength = (juce::int64) length;
}

size_t Stream::receiveBody (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<Stream*> (self);
    const auto bytes = size * count;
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

std::unique_ptr<juce::InputStream> openStream (const juce::URL& url, const juce::URL::InputStreamOptions& options)
{
    auto stream = std::make_unique<Stream> (url, options);
    const auto connected = stream->connect();

    if (auto* status = options.getStatusCode())
        *status = stream->getStatusCode();

    if (! connected)
        return nullptr;
    return stream;
}
}
