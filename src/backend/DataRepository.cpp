#include "DataRepository.h"
#include "platform/Clock.h"
#include "platform/Worker.h"

namespace
{
    const char* const productsPath = "/rest/v1/products?select=*,bundle_products!left(bundle_id)&order=id";
    const char* const bundlesPath = "/rest/v1/bundles?select=*,bundle_products!left(product_id)&order=id";
    const char* const versionsPath = "/rest/v1/product_versions?select=*&order=version.desc";

    /** The pause a reply's Retry-After asks for, in whole seconds or as an HTTP date
        ("Sun, 06 Nov 1994 08:49:37 GMT"), up to the longest: 0 when it asks for none, is
        past or cannot be read. */
    int askedPauseMs (juce::String value)
    {
        value = value.trim();
        if (value.isEmpty() || value.length() > 40)
            return 0;

        const auto longest = DataRepository::longestRetryMs;
        if (value.containsOnly ("0123456789"))
            return value.length() > 6 ? longest : juce::jmin (longest, value.getIntValue() * 1000);

        static const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        const auto parts = juce::StringArray::fromTokens (value, " ", "");
        const auto clock = juce::StringArray::fromTokens (parts[4], ":", "");
        const auto month = months.indexOf (parts[2]);
        const auto isNumber = [] (const juce::String& s, int digits) { return s.length() == digits && s.containsOnly ("0123456789"); };
        if (parts.size() != 6 || ! parts[0].endsWithChar (',') || parts[5] != "GMT" || month < 0
            || ! isNumber (parts[1], 2) || ! isNumber (parts[3], 4) || clock.size() != 3
            || ! isNumber (clock[0], 2) || ! isNumber (clock[1], 2) || ! isNumber (clock[2], 2))
            return 0;

        const juce::Time when (parts[3].getIntValue(), month, parts[1].getIntValue(),
                               clock[0].getIntValue(), clock[1].getIntValue(), clock[2].getIntValue(), 0, false);
        const auto untilThen = when.toMilliseconds() - juce::Time::currentTimeMillis();
        return (int) juce::jlimit<juce::int64> (0, longest, untilThen);
    }

    /** The reply's rows, or void when the request failed, was refused or answered another
        status; then askedMs holds the pause the reply asked for. */
    juce::var fetchRows (const supabase::Client& client, const char* path, const juce::StringPairArray& headers,
                         int deadlineMs, int& askedMs)
    {
        juce::MemoryBlock body;
        juce::StringPairArray replyHeaders;
        if (client.httpGet (path, headers, &body, { DataRepository::maxReplyBytes, deadlineMs }, &replyHeaders) != 200)
        {
            askedMs = askedPauseMs (replyHeaders["Retry-After"]);
            return {};
        }
        return records::parseReply (body);
    }
}

DataRepository& DataRepository::getInstance()
{
    // Never destroyed: a fetch still running when the process exits (its requests outlast the
    // bounded wait for workers at quit) still finds it.
    static auto* instance = new DataRepository();
    return *instance;
}

void DataRepository::signIn (const supabase::Session& newSession, const supabase::Client& newClient)
{
    {
        const juce::ScopedLock sl (lock);
        session = newSession;
        failuresInARow = 0;
        ++retriesSetUp;
        database.reset();
        client = std::make_unique<supabase::Client> (newClient);
        database = std::make_unique<supabase::Database> (*client);
    }
    fetchProducts();
}

void DataRepository::setSession (const supabase::Session& newSession)
{
    const juce::ScopedLock sl (lock);
    session = newSession;
}

std::optional<DataRepository::Access> DataRepository::getAccess() const
{
    const juce::ScopedLock sl (lock);
    if (client == nullptr)
        return std::nullopt;
    return Access { session, *client };
}

void DataRepository::fetchProducts()
{
    if (! platform::launchWorker ([this] { fetch(); }))
        fetchFailed();
}

void DataRepository::fetch()
{
    juce::String accessToken;
    supabase::Client fetchClient;
    {
        const juce::ScopedLock sl (lock);
        if (database == nullptr)
            return;
        accessToken = session.accessToken;
        fetchClient = database->client;
    }

    auto headers = supabase::Client::bearer (accessToken);
    headers.set ("apikey", fetchClient.anonKey);
    headers.set ("Accept", "application/json");

    // One after another, in this order. Part of a catalogue is worse than the last one: a
    // list missing would empty the pages, or leave every card without its version.
    // The three share the fetch's deadline, each request taking what the earlier ones left.
    const auto testing = fetchDeadlineForTesting.load();
    const auto endsAt = juce::Time::getMillisecondCounterHiRes() + (testing > 0 ? testing : fetchDeadlineMs);
    juce::var rows[3];
    const char* const paths[] { productsPath, bundlesPath, versionsPath };
    for (int i = 0; i < 3; ++i)
    {
        int askedMs = 0;
        const auto leftMs = juce::jmax (1, (int) (endsAt - juce::Time::getMillisecondCounterHiRes()));
        rows[i] = fetchRows (fetchClient, paths[i], headers, leftMs, askedMs);
        if (! rows[i].isArray())
        {
            fetchFailed (askedMs);
            return;
        }
    }

    apply (records::productsFromRows (rows[0]), records::bundlesFromRows (rows[1]), records::versionsFromRows (rows[2]));
}

void DataRepository::fetchFailed (int askedMs)
{
    int pauseMs = 0;
    unsigned retry = 0;
    {
        const juce::ScopedLock sl (lock);
        if (database == nullptr)
            return;

        // Our own pause when the backend asks for less: a reply asking for none must not
        // turn the tries into a loop.
        const auto ownPauseMs = juce::jmin (longestRetryMs, firstRetryMs << juce::jmin (failuresInARow, 4));
        pauseMs = juce::jmax (ownPauseMs, juce::jmin (askedMs, longestRetryMs));
        ++failuresInARow;
        retry = ++retriesSetUp;

        // The listeners learn that the fetch has ended (the first one after a sign-in lets the
        // pages show), and find the catalogue as it was.
        sendChangeMessage();
    }

    // The clock is the message thread's.
    juce::MessageManager::callAsync ([this, pauseMs, retry] {
        platform::Clock::get().callAfterDelay (pauseMs, [this, retry] {
            {
                const juce::ScopedLock sl (lock);
                if (database == nullptr || retry != retriesSetUp)
                    return;
            }
            fetchProducts();
        });
    });
}

void DataRepository::apply (juce::Array<Product> newProducts, juce::Array<ProductBundle> newBundles,
                            const juce::Array<DownloadProductVersion>& newVersions)
{
    const juce::ScopedLock sl (lock);

    // Signed out while this fetch ran: its catalogue must not come back after the sign-out.
    if (database == nullptr)
        return;

    products.swapWith (newProducts);
    bundles.swapWith (newBundles);
    versionsByProduct.clear();
    for (const auto& version : newVersions)
        versionsByProduct.getReference (version.productId).add (version);
    failuresInARow = 0;
    // A try still set up after an earlier failure would only fetch the same again.
    ++retriesSetUp;
    sendChangeMessage();
}

juce::Array<Product> DataRepository::getProducts() const
{
    const juce::ScopedLock sl (lock);
    return products;
}

std::optional<DownloadProductVersion> DataRepository::getLatestVersion (int productId) const
{
    const juce::ScopedLock sl (lock);
    const auto versions = versionsByProduct[productId];  // empty for an unknown id

    const DownloadProductVersion* latest = nullptr;
    for (const auto& version : versions)
        if (latest == nullptr || version.createdAt > latest->createdAt)
            latest = &version;

    if (latest == nullptr)
        return std::nullopt;
    return *latest;
}

void DataRepository::clear()
{
    const juce::ScopedLock sl (lock);
    session = {};
    failuresInARow = 0;
    ++retriesSetUp;
    database.reset();
    products.clear();
    bundles.clear();
    versionsByProduct.clear();
    sendChangeMessage();
}
