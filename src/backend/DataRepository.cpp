#include "DataRepository.h"
#include "platform/Worker.h"

namespace
{
    const char* const productsPath = "/rest/v1/products?select=*,bundle_products!left(bundle_id)&order=id";
    const char* const bundlesPath = "/rest/v1/bundles?select=*,bundle_products!left(product_id)&order=id";
    const char* const versionsPath = "/rest/v1/product_versions?select=*&order=version.desc";

    /** The reply's rows, or void when the request failed or answered another status. */
    juce::var fetchRows (const supabase::Client& client, const char* path, const juce::StringPairArray& headers)
    {
        juce::MemoryBlock body;
        if (client.httpGet (path, headers, &body) != 200)
            return {};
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
    juce::var rows[3];
    const char* const paths[] { productsPath, bundlesPath, versionsPath };
    for (int i = 0; i < 3; ++i)
    {
        rows[i] = fetchRows (fetchClient, paths[i], headers);
        if (! rows[i].isArray())
        {
            fetchFailed();
            return;
        }
    }

    apply (records::productsFromRows (rows[0]), records::bundlesFromRows (rows[1]), records::versionsFromRows (rows[2]));
}

void DataRepository::fetchFailed()
{
    int pauseMs = 0;
    {
        const juce::ScopedLock sl (lock);
        if (database == nullptr)
            return;

        pauseMs = juce::jmin (longestRetryMs, firstRetryMs << juce::jmin (failuresInARow, 4));
        ++failuresInARow;

        // The listeners learn that the fetch has ended (the first one after a sign-in lets the
        // pages show), and find the catalogue as it was.
        sendChangeMessage();
    }

    juce::MessageManager::callAsync ([this, pauseMs] {
        const juce::ScopedLock sl (lock);
        if (database != nullptr)
            startTimer (pauseMs);
    });
}

void DataRepository::timerCallback()
{
    stopTimer();
    fetchProducts();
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
    sendChangeMessage();

    // A try still set up after an earlier failure would only fetch the same again.
    juce::MessageManager::callAsync ([this] { stopTimer(); });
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
    stopTimer();

    const juce::ScopedLock sl (lock);
    session = {};
    failuresInARow = 0;
    database.reset();
    products.clear();
    bundles.clear();
    versionsByProduct.clear();
    sendChangeMessage();
}
