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
    // A fetch that cannot start ends like one whose requests all failed.
    if (! platform::launchWorker ([this] { fetch(); }))
        apply ({}, {}, {});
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

    juce::StringPairArray headers;
    headers.set ("Authorization", "Bearer " + accessToken);
    headers.set ("apikey", fetchClient.anonKey);
    headers.set ("Accept", "application/json");

    // One after another, in this order.
    auto newProducts = records::productsFromRows (fetchRows (fetchClient, productsPath, headers));
    auto newBundles = records::bundlesFromRows (fetchRows (fetchClient, bundlesPath, headers));
    const auto newVersions = records::versionsFromRows (fetchRows (fetchClient, versionsPath, headers));
    apply (std::move (newProducts), std::move (newBundles), newVersions);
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
    database.reset();
    products.clear();
    bundles.clear();
    versionsByProduct.clear();
    sendChangeMessage();
}
