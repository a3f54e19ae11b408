#pragma once

#include <juce_events/juce_events.h>
#include "Config.h"
#include "Records.h"
#include "Supabase.h"

#include <atomic>
#include <memory>
#include <optional>

/** The process's copy of the product catalogue: products, bundles and every version,
    as the backend last delivered them. A fetch runs on a worker of its own, swaps the
    three lists in at once and sends a change message; readers get copies. A fetch that
    fails keeps the last complete catalogue, sends its change message all the same and is
    tried again after a short pause, on the clock in use. One lock guards everything, and
    it is never held during a request. */
class DataRepository : public juce::ChangeBroadcaster
{
public:
    // Read once at start; only a test points them at its stand-in, before signing in.
    inline static juce::String projectUrl = config::read ("SUPABASE_URL", VK_DEFAULT_SUPABASE_URL);
    inline static juce::String anonKey = config::read ("SUPABASE_ANON_KEY", VK_DEFAULT_SUPABASE_ANON_KEY);

    static DataRepository& getInstance();

    /** Sign-in: keeps a copy of the session and makes the repository's own client and
        database (from the configuration unless another client is given), then fetches. */
    void signIn (const supabase::Session& newSession,
                 const supabase::Client& newClient = supabase::Client (projectUrl, anonKey));

    /** A refreshed session, for the fetches that follow. */
    void setSession (const supabase::Session& newSession);

    /** Starts a fetch on a new worker and returns at once; does nothing while signed out.
        When a request fails, answers another status, answers anything but a JSON array or
        passes the limits below (maxReplyBytes, fetchDeadlineMs), the lists stay as they were
        and the fetch is tried again after firstRetryMs, each further failure in a row
        doubling the pause up to longestRetryMs. A failed reply's
        Retry-After (seconds or an HTTP date) that asks for longer lengthens the pause, up to
        longestRetryMs as well. */
    void fetchProducts();

    static constexpr int firstRetryMs = 5000, longestRetryMs = 60000;

    /** The most one catalogue reply may hold: 100,000 full product rows. A longer reply is
        refused and the fetch fails. */
    static constexpr juce::int64 maxReplyBytes = (juce::int64) 100000 * 800;

    /** The longest one fetch may take, its three requests together; past it the fetch fails.
        The loading screen after a sign-in waits for no longer. */
    static constexpr int fetchDeadlineMs = 60000;

    /** Tests end fetches sooner (0: back to fetchDeadlineMs). */
    void setFetchDeadlineForTesting (int milliseconds) { fetchDeadlineForTesting = milliseconds; }

    juce::Array<Product> getProducts() const;

    /** The session and the client the fetches use, copied together. */
    struct Access
    {
        supabase::Session session;
        supabase::Client client;
    };

    /** Nothing before the first sign-in. */
    std::optional<Access> getAccess() const;

    /** The product's version with the newest creation time; on a tie the first in reply order. */
    std::optional<DownloadProductVersion> getLatestVersion (int productId) const;

    /** Sign-out: forgets the session, the database and the catalogue, then sends a change message. */
    void clear();

private:
    DataRepository() = default;

    void fetch();

    /** Keeps the lists, announces the end of the fetch and sets up the next try, at least
        askedMs later, unless signed out meanwhile. */
    void fetchFailed (int askedMs = 0);

    /** Swaps a fetch's lists in and announces them, unless signed out meanwhile. */
    void apply (juce::Array<Product> newProducts, juce::Array<ProductBundle> newBundles,
                const juce::Array<DownloadProductVersion>& newVersions);

    supabase::Session session;
    std::unique_ptr<supabase::Client> client;
    std::unique_ptr<supabase::Database> database;
    juce::Array<Product> products;
    juce::Array<ProductBundle> bundles;
    juce::HashMap<int, juce::Array<DownloadProductVersion>> versionsByProduct;
    int failuresInARow = 0;
    // A try set up after a failure runs only if nothing has been fetched, signed in or out since.
    unsigned retriesSetUp = 0;
    juce::CriticalSection lock;
    std::atomic<int> fetchDeadlineForTesting { 0 };

    JUCE_DECLARE_NON_COPYABLE (DataRepository)
};
