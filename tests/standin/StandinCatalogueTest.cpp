// The stand-in backend's catalogue tables: the REST queries the app sends, the bearer
// check, and the demo catalogue.
#include "TestSupport.h"
#include "Catalogue.h"
#include "BuildConfig.h"
#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/AppUpdater.h"

#include <regex>
#include <set>

using vktest::BackendTest;
using standin::json;

namespace
{
    // Reads the REST routes through the app's own client, so requests carry the exact characters
    // the app uses.
    class StandinCatalogue : public BackendTest
    {
    protected:
        /** GET as the app sends it, with a signed-in user's token unless another bearer is given. */
        int get (const juce::String& pathAndQuery, json& reply, std::string bearer = {})
        {
            // With no bearer given, a user is signed in afresh on each call and its access token
            // is used.
            if (bearer.empty())
                bearer = backend->signIn ("reader@example.com").accessToken;

            supabase::Client client (baseUrl(), VK_DEFAULT_SUPABASE_ANON_KEY);
            juce::StringPairArray headers;
            headers.set ("Authorization", "Bearer " + juce::String (bearer));
            headers.set ("Accept", "application/json");
            juce::MemoryBlock body;
            const auto status = client.httpGet (pathAndQuery, headers, &body, supabase::Client::authReply);
            // With allow_exceptions false, a body that is not JSON becomes a discarded value
            // instead of throwing, so the status can still be checked.
            reply = json::parse (body.toString().toStdString(), nullptr, false);
            return status;
        }

        // Tables missing from the JSON default to empty arrays, so a seed names only the tables a
        // test needs.
        void seed (const char* tablesJson)
        {
            const auto file = json::parse (tablesJson);
            standin::CatalogueTables tables;
            tables.products = file.value ("products", json::array());
            tables.bundles = file.value ("bundles", json::array());
            tables.bundleProducts = file.value ("bundle_products", json::array());
            tables.productVersions = file.value ("product_versions", json::array());
            standin::Catalogue::of (*backend).setTables (tables);
        }
    };

    // A row with no id yields a null entry, which keeps the list the same length as rows.
    std::vector<json> ids (const json& rows)
    {
        std::vector<json> out;
        for (auto& r : rows)
            out.push_back (r.value ("id", json()));
        return out;
    }
}

TEST_F (StandinCatalogue, EmbedsJoinRowsAndOrdersAsAsked)
{
    // The products and bundles are seeded out of id order, so the order=id queries below must
    // really sort.
    seed (R"({
        "products": [ { "id": 3, "title": "C" }, { "id": 1, "title": "A", "bundle_ids": "1" }, { "id": 2, "title": "B" } ],
        "bundles": [ { "id": 2, "title": "Y" }, { "id": 1, "title": "X" } ],
        "bundle_products": [ { "id": 1, "bundle_id": 1, "product_id": 3 }, { "id": 2, "bundle_id": 2, "product_id": 3 },
                             { "id": 3, "bundle_id": 1, "product_id": 1 } ],
        "product_versions": [ { "id": 1, "product_id": 1, "version": "1.9.0" }, { "id": 2, "product_id": 1, "version": "1.10.0" },
                              { "id": 3, "product_id": 2, "version": "2.0.0" } ] })");

    json reply;
    ASSERT_EQ (get ("/rest/v1/products?select=*,bundle_products!left(bundle_id)&order=id", reply), 200);
    // Embedded rows keep the order of the join table: product 3 gets bundle 1 (join row 1) before
    // bundle 2 (join row 2); product 2, with no join rows, gets an empty list.
    EXPECT_EQ (reply, json::parse (R"([
        { "id": 1, "title": "A", "bundle_ids": "1", "bundle_products": [ { "bundle_id": 1 } ] },
        { "id": 2, "title": "B", "bundle_products": [] },
        { "id": 3, "title": "C", "bundle_products": [ { "bundle_id": 1 }, { "bundle_id": 2 } ] } ])"));

    ASSERT_EQ (get ("/rest/v1/bundles?select=*,bundle_products!left(product_id)&order=id", reply), 200);
    // Bundle 1 lists product 3 before product 1, following join rows 1 and 3.
    EXPECT_EQ (reply, json::parse (R"([ { "id": 1, "title": "X", "bundle_products": [ { "product_id": 3 }, { "product_id": 1 } ] },
                                        { "id": 2, "title": "Y", "bundle_products": [ { "product_id": 3 } ] } ])"));

    // Version texts order as texts do in the database.
    ASSERT_EQ (get ("/rest/v1/product_versions?select=*&order=version.desc", reply), 200);
    // As text, "2.0.0" > "1.9.0" > "1.10.0", because '9' sorts after '1', so the ids come out 3,
    // 1, 2.
    EXPECT_EQ (ids (reply), (std::vector<json> { 3, 1, 2 }));

    ASSERT_EQ (get ("/rest/v1/products?select=id,title&order=title.desc", reply), 200);
    EXPECT_EQ (reply, json::parse (R"([ { "id": 3, "title": "C" }, { "id": 2, "title": "B" }, { "id": 1, "title": "A" } ])"));

    // The query arrives with the characters the client used.
    const auto requests = backend->requestsTo ("GET", "/rest/v1/products");
    ASSERT_FALSE (requests.empty());
    // The first logged products request is the one with the embed.
    EXPECT_EQ (requests.front().queryParam ("select"), "*,bundle_products!left(bundle_id)");
    EXPECT_EQ (requests.front().queryParam ("order"), "id");
}

TEST_F (StandinCatalogue, RefusesAnythingButAUserTokenAndUnknownQueries)
{
    seed (R"({ "products": [ { "id": 1 } ] })");
    json reply;
    // The anonymous key and an unknown string are both refused; only the last reply is checked for
    // the error code.
    EXPECT_EQ (get ("/rest/v1/products?select=*&order=id", reply, VK_DEFAULT_SUPABASE_ANON_KEY), 401);
    EXPECT_EQ (get ("/rest/v1/products?select=*&order=id", reply, "not-a-token"), 401);
    EXPECT_EQ (reply.value ("code", ""), "PGRST301");

    // Each refusal is an unsupported query: an unknown embedded table, an embed on a table without
    // that join, an unclosed bracket, an unknown column, a bad order direction and a filter
    // parameter.
    EXPECT_EQ (get ("/rest/v1/products?select=*,orders(id)", reply), 400);
    EXPECT_EQ (get ("/rest/v1/product_versions?select=*,bundle_products(bundle_id)", reply), 400);
    EXPECT_EQ (get ("/rest/v1/products?select=*,bundle_products!left(bundle_id", reply), 400);
    EXPECT_EQ (get ("/rest/v1/products?select=nope", reply), 400);
    EXPECT_EQ (get ("/rest/v1/products?order=id.sideways", reply), 400);
    EXPECT_EQ (get ("/rest/v1/products?id=eq.1", reply), 400);
    // Leaving out order is allowed.
    EXPECT_EQ (get ("/rest/v1/products?select=*", reply), 200);
    EXPECT_EQ (reply, json::parse (R"([ { "id": 1 } ])"));
}

// This table, unlike products, is readable with the anonymous key, and limit cuts the rows after
// sorting.
TEST_F (StandinCatalogue, AppReleasesAreReadWithTheAnonymousKeyAndLimited)
{
    standin::CatalogueTables tables;
    tables.appVersions = json::parse (R"([ { "version": "1.0.1" }, { "version": "1.0.3" }, { "version": "1.0.2" } ])");
    standin::Catalogue::of (*backend).setTables (tables);

    json reply;
    // Sorted descending, "1.0.3" comes first, and limit=1 keeps only it.
    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=*&order=version.desc&limit=1", reply, VK_DEFAULT_SUPABASE_ANON_KEY), 200);
    EXPECT_EQ (reply, json::parse (R"([ { "version": "1.0.3" } ])"));
    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=version&order=version&limit=2", reply), 200);
    EXPECT_EQ (reply, json::parse (R"([ { "version": "1.0.1" }, { "version": "1.0.2" } ])"));
    // limit=0 is valid and gives an empty array; a negative or non-numeric limit is a 400.
    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=*&limit=0", reply), 200);
    EXPECT_EQ (reply, json::array());

    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=*", reply, "not-a-token"), 401);
    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=*&limit=-1", reply), 400);
    EXPECT_EQ (get ("/rest/v1/kelm_app_versions?select=*&limit=one", reply), 400);
}

TEST_F (StandinCatalogue, DemoCatalogueHasTheShapesTheAppMeets)
{
    // demoFile names the backend's own catalogue file, which is loaded and installed as the
    // tables.
    const auto demo = standin::Catalogue::loadFile (standin::Catalogue::demoFile (*backend));
    standin::Catalogue::of (*backend).setTables (demo);

    EXPECT_GE (demo.products.size(), 6u);
    EXPECT_EQ (demo.bundles.size(), 2u);

    // Database time text: a four-digit year, seconds with six fractional digits and a +00 offset.
    const std::regex databaseTime (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\+00)");
    const std::regex colour ("#[0-9a-f]{6}");
    for (auto& p : demo.products)
    {
        EXPECT_TRUE (std::regex_match (p.at ("created_at").get<std::string>(), databaseTime)) << p;
        EXPECT_TRUE (std::regex_match (p.at ("color").get<std::string>(), colour)) << p;
        for (auto* key : { "pack_image_link", "logo_svg_link", "plugin_image_link" })
            EXPECT_FALSE (p.at (key).get<std::string>().empty()) << key;
    }
    for (auto& v : demo.productVersions)
        EXPECT_TRUE (std::regex_match (v.at ("created_at").get<std::string>(), databaseTime)) << v;

    // Read back through the REST routes and the app's own row mapping.
    json reply;
    ASSERT_EQ (get ("/rest/v1/products?select=*,bundle_products!left(bundle_id)&order=id", reply), 200);
    // The reply is dumped to text and parsed again as juce::var, because the app's row mapping
    // takes var.
    const auto products = records::productsFromRows (juce::JSON::parse (juce::String (reply.dump())));
    ASSERT_EQ (get ("/rest/v1/product_versions?select=*&order=version.desc", reply), 200);
    const auto versions = records::versionsFromRows (juce::JSON::parse (juce::String (reply.dump())));

    int withoutVersion = 0, betaNewest = 0, severalVersions = 0;
    for (auto& p : products)
    {
        EXPECT_FALSE (p.title.isEmpty());
        const DownloadProductVersion* newest = nullptr;
        int count = 0;
        for (auto& v : versions)
        {
            if (v.productId != p.id)
                continue;
            ++count;
            EXPECT_GT (v.createdAt.toMilliseconds(), 0) << v.version;
            EXPECT_TRUE (v.manifest.isObject()) << v.version;
            EXPECT_FALSE (v.releaseNotes.isEmpty()) << v.version;
            EXPECT_FALSE (v.downloadLinkMac.isEmpty()) << v.version;
            // The newest version is chosen by createdAt, not by version text.
            if (newest == nullptr || v.createdAt > newest->createdAt)
                newest = &v;
        }
        // Each bool adds 0 or 1 to its counter.
        withoutVersion += count == 0;
        severalVersions += count >= 2;
        betaNewest += newest != nullptr && newest->isBeta;
    }
    // Exactly one product has no versions, and every other product has at least two.
    EXPECT_EQ (withoutVersion, 1);
    EXPECT_GE (betaNewest, 1);
    EXPECT_EQ (severalVersions, (int) products.size() - 1);

    std::set<int> inBundles;
    for (auto& p : products)
        for (auto id : p.bundleIds)
            inBundles.insert (id);
    // Together, the products' bundle ids name exactly bundles 1 and 2.
    EXPECT_EQ (inBundles, (std::set<int> { 1, 2 }));

    // Its newest release is the app's own version: the demo app does not update itself.
    ASSERT_EQ (get ("/rest/v1/kelm_app_versions?select=*&order=version.desc&limit=1", reply, VK_DEFAULT_SUPABASE_ANON_KEY), 200);
    ASSERT_EQ (reply.size(), 1u);
    // The newest release equals the app's current version, so the updater finds nothing newer.
    EXPECT_EQ (reply[0].value ("version", ""), AppUpdater::currentVersion.toStdString());
}

TEST (StandinDemo, LoadsItsCatalogueWhenStartedAsTheDemo)
{
    standin::Backend::Options options;
    // demo set alone makes the constructor load the catalogue; no start is needed.
    options.demo = true;
    standin::Backend demo (options);
    EXPECT_FALSE (standin::Catalogue::of (demo).tables().products.empty());

    options.dataDir = vktest::processFolder().getFullPathName().toStdString();  // no catalogue.json here
    // A data folder without the catalogue makes the constructor itself throw.
    EXPECT_THROW (standin::Backend broken (options), std::runtime_error);
}
