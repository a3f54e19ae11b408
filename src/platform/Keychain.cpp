/*
 * Implements the Keychain interface on the freedesktop Secret Service through libsecret, whose
 * functions are resolved on first use by Secret::get(). Each item call builds a Lookup:
 * runningService() checks that a session bus is configured, asks the bus whether the service name
 * has an owner without starting it, and opens an encrypted session. The Lookup then searches this
 * file's own schema by service and account and turns the result into a Keychain Services status.
 * The keychain methods return that status or act on the unlocked items. lib() does no null check,
 * so every path that uses it first passes through runningService(), which returns empty when the
 * libraries failed to load.
 */
#include "Keychain.h"
#include "SharedLibrary.h"
#include "Worker.h"

#include <libsecret/secret.h>
#include <memory>

namespace platform
{
namespace
{
    // The bus name asked about in runningService(); if nobody owns it, no Secret Service is
    // running and the call reports errSecNotAvailable.
    constexpr const char* secretServiceName = "org.freedesktop.secrets";
    // Used for the NameHasOwner call and as the default timeout of the service proxy and of each
    // item proxy, so a service that stops answering fails a call after five seconds instead of
    // holding up the keychain's worker.
    constexpr int busTimeoutMs = 5000;

    /** libsecret, with GLib under it, opened at the first keychain call rather than at launch:
        the calls run on the keychain's worker, and loading these libraries was the largest part
        of the program's start. Opened once, never closed. */
    struct Secret
    {
        // Each member has the exact type of the function it names, so calls through it are
        // type-checked like direct calls; all stay null until load() fills them.
        decltype (&::g_hash_table_new_full) g_hash_table_new_full = nullptr;
        decltype (&::g_hash_table_insert) g_hash_table_insert = nullptr;
        decltype (&::g_hash_table_unref) g_hash_table_unref = nullptr;
        decltype (&::g_str_hash) g_str_hash = nullptr;
        decltype (&::g_str_equal) g_str_equal = nullptr;
        decltype (&::g_free) g_free = nullptr;
        decltype (&::g_strdup) g_strdup = nullptr;
        decltype (&::g_error_free) g_error_free = nullptr;
        decltype (&::g_list_free_full) g_list_free_full = nullptr;
        decltype (&::g_variant_new) g_variant_new = nullptr;
        decltype (&::g_variant_get) g_variant_get = nullptr;
        decltype (&::g_variant_unref) g_variant_unref = nullptr;
        decltype (&::g_object_unref) g_object_unref = nullptr;
        decltype (&::g_bus_get_sync) g_bus_get_sync = nullptr;
        decltype (&::g_dbus_connection_set_exit_on_close) g_dbus_connection_set_exit_on_close = nullptr;
        decltype (&::g_dbus_connection_call_sync) g_dbus_connection_call_sync = nullptr;
        decltype (&::g_dbus_proxy_set_default_timeout) g_dbus_proxy_set_default_timeout = nullptr;
        decltype (&::secret_service_get_sync) secret_service_get_sync = nullptr;
        decltype (&::secret_service_search_sync) secret_service_search_sync = nullptr;
        decltype (&::secret_item_get_locked) secret_item_get_locked = nullptr;
        decltype (&::secret_item_set_secret_sync) secret_item_set_secret_sync = nullptr;
        decltype (&::secret_item_create_sync) secret_item_create_sync = nullptr;
        decltype (&::secret_item_get_secret) secret_item_get_secret = nullptr;
        decltype (&::secret_item_delete_sync) secret_item_delete_sync = nullptr;
        decltype (&::secret_collection_for_alias_sync) secret_collection_for_alias_sync = nullptr;
        decltype (&::secret_collection_get_locked) secret_collection_get_locked = nullptr;
        decltype (&::secret_value_new) secret_value_new = nullptr;
        decltype (&::secret_value_get) secret_value_get = nullptr;
        decltype (&::secret_value_unref) secret_value_unref = nullptr;

        /** The libraries' functions; nullptr when they cannot be opened. */
        static const Secret* get() { return platform::loadedOnce<Secret>(); }

        // Resolves the symbols in the order written, and && stops at the first missing one;
        // loadedOnce() keeps the table only when this returns true, so a partly filled table is
        // never handed out.
        bool load()
        {
            // Its GLib, GIO and GObject come with it and are found through it.
            const platform::SharedLibrary library ("libsecret-1.so.0");
            // The SharedLibrary goes out of scope at return, but it never closes its handle, so
            // the pointers found here stay valid.
            return library.find (g_hash_table_new_full, "g_hash_table_new_full")
                && library.find (g_hash_table_insert, "g_hash_table_insert")
                && library.find (g_hash_table_unref, "g_hash_table_unref")
                && library.find (g_str_hash, "g_str_hash")
                && library.find (g_str_equal, "g_str_equal")
                && library.find (g_free, "g_free")
                && library.find (g_strdup, "g_strdup")
                && library.find (g_error_free, "g_error_free")
                && library.find (g_list_free_full, "g_list_free_full")
                && library.find (g_variant_new, "g_variant_new")
                && library.find (g_variant_get, "g_variant_get")
                && library.find (g_variant_unref, "g_variant_unref")
                && library.find (g_object_unref, "g_object_unref")
                && library.find (g_bus_get_sync, "g_bus_get_sync")
                && library.find (g_dbus_connection_set_exit_on_close, "g_dbus_connection_set_exit_on_close")
                && library.find (g_dbus_connection_call_sync, "g_dbus_connection_call_sync")
                && library.find (g_dbus_proxy_set_default_timeout, "g_dbus_proxy_set_default_timeout")
                && library.find (secret_service_get_sync, "secret_service_get_sync")
                && library.find (secret_service_search_sync, "secret_service_search_sync")
                && library.find (secret_item_get_locked, "secret_item_get_locked")
                && library.find (secret_item_set_secret_sync, "secret_item_set_secret_sync")
                && library.find (secret_item_create_sync, "secret_item_create_sync")
                && library.find (secret_item_get_secret, "secret_item_get_secret")
                && library.find (secret_item_delete_sync, "secret_item_delete_sync")
                && library.find (secret_collection_for_alias_sync, "secret_collection_for_alias_sync")
                && library.find (secret_collection_get_locked, "secret_collection_get_locked")
                && library.find (secret_value_new, "secret_value_new")
                && library.find (secret_value_get, "secret_value_get")
                && library.find (secret_value_unref, "secret_value_unref");
        }
    };

    /** Only once Secret::get() has answered: every call into the libraries passes there first. */
    const Secret& lib() { return *Secret::get(); }

    // Deleters for the unique_ptr aliases below; they call through lib(), which holds because each
    // object they free was made through those same functions.
    struct ObjectUnref  { void operator() (gpointer p) const { lib().g_object_unref (p); } };
    struct HashUnref    { void operator() (GHashTable* t) const { lib().g_hash_table_unref (t); } };
    struct ValueUnref   { void operator() (SecretValue* v) const { lib().secret_value_unref (v); } };
    struct VariantUnref { void operator() (GVariant* v) const { lib().g_variant_unref (v); } };

    template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;
    using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
    using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

    /** Receives a GError and frees it afterwards. */
    class ErrorSlot
    {
    public:
        // The error is only freed when the slot is destroyed; the slot is read only through
        // isSet() or a null result.
        ~ErrorSlot() { if (error != nullptr) lib().g_error_free (error); }
        GError** out() { return &error; }
        bool isSet() const { return error != nullptr; }

    private:
        GError* error = nullptr;
    };

    /** The items of a search, each reference dropped with the list. */
    class ItemList
    {
    public:
        explicit ItemList (GList* l) : list (l) {}
        // g_list_free_full drops the list's reference on every item, so the SecretItem pointers
        // handed out by unlocked() are borrowed and must not outlive the list.
        ~ItemList() { lib().g_list_free_full (list, lib().g_object_unref); }
        ItemList (const ItemList&) = delete;
        ItemList& operator= (const ItemList&) = delete;

        juce::Array<SecretItem*> unlocked() const { return select (false); }
        bool anyLocked() const { return ! select (true).isEmpty(); }

    private:
        // Walks the whole list on each call, so unlocked() builds a fresh array every time.
        // Example: matches A (locked) and B (unlocked) give unlocked() == [B] and anyLocked() ==
        // true.
        juce::Array<SecretItem*> select (bool locked) const
        {
            juce::Array<SecretItem*> items;
            for (auto* l = list; l != nullptr; l = l->next)
            {
                auto* item = static_cast<SecretItem*> (l->data);
                // Comparing with FALSE turns any non-zero gboolean into true before it is matched
                // against the wanted state.
                if ((lib().secret_item_get_locked (item) != FALSE) == locked)
                    items.add (item);
            }
            return items;
        }

        GList* list;
    };

    /** Our items carry the service and account as attributes under a schema of their own,
        so they never match another application's items; the trusted application is
        recorded with the item (the Secret Service keeps no per-application access list). */
    const SecretSchema& itemSchema()
    {
        // Built once, with thread-safe static initialisation; the entries after the third stay
        // zeroed from {}, which ends the attribute list for libsecret.
        static const SecretSchema schema = []
        {
            SecretSchema s {};
            s.name = "com.vexleysounds.Keychain.GenericPassword";
            s.flags = SECRET_SCHEMA_NONE;
            s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
            s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
            // Only itemAdd sets this attribute; attributesFor() leaves it out, so searches match
            // on service and account whatever applications were recorded.
            s.attributes[2] = { "application", SECRET_SCHEMA_ATTRIBUTE_STRING };
            return s;
        }();
        return schema;
    }

    HashPtr attributesFor (const KeychainQuery& query)
    {
        // The table owns its keys and values, because g_free is passed as both destroy functions;
        // that is why every insert passes g_strdup copies and not the query's own buffers.
        HashPtr attributes { lib().g_hash_table_new_full (lib().g_str_hash, lib().g_str_equal, lib().g_free, lib().g_free) };
        lib().g_hash_table_insert (attributes.get(), lib().g_strdup ("service"), lib().g_strdup (query.service.toRawUTF8()));
        lib().g_hash_table_insert (attributes.get(), lib().g_strdup ("account"), lib().g_strdup (query.account.toRawUTF8()));
        return attributes;
    }

    ValuePtr secretValueOf (const juce::MemoryBlock& data)
    {
        // The length is passed explicitly, so the data may contain zero bytes; the content type
        // marks it as raw bytes, not text.
        return ValuePtr { lib().secret_value_new (static_cast<const gchar*> (data.getData()), (gssize) data.getSize(),
                                            "application/octet-stream") };
    }

    // Either an explicit bus address or the conventional bus socket in the runtime folder counts.
    // Example: XDG_RUNTIME_DIR=/run/user/1000 with a file /run/user/1000/bus returns true; an
    // empty or unset variable returns false.
    bool sessionBusIsConfigured()
    {
        // Without an address GLib would try to autolaunch a bus of its own; we never want that.
        if (juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {}).isNotEmpty())
            return true;
        const auto runtimeDir = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
        return runtimeDir.isNotEmpty() && juce::File (runtimeDir).getChildFile ("bus").exists();
    }

    /** The Secret Service when one is running on the session bus. It is never started on
        demand: a freshly started one holds no unlocked collection, and starting it could hang. */
    GObjectPtr<SecretService> runningService()
    {
        if (Secret::get() == nullptr || ! sessionBusIsConfigured())
            return {};

        ErrorSlot error;
        // g_bus_get_sync returns the process's shared session connection with a new reference; the
        // GObjectPtr drops only that reference at return, and the connection stays open for later
        // calls.
        GObjectPtr<GDBusConnection> bus { lib().g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, error.out()) };
        if (bus == nullptr)
            return {};
        // The shared bus connection would otherwise end the process when the bus goes away.
        lib().g_dbus_connection_set_exit_on_close (bus.get(), FALSE);

        // G_DBUS_CALL_FLAGS_NO_AUTO_START asks whether the name is owned without letting D-Bus
        // activation launch the service; the "(b)" reply type makes GLib reject a reply of any
        // other shape.
        std::unique_ptr<GVariant, VariantUnref> reply {
            lib().g_dbus_connection_call_sync (bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", lib().g_variant_new ("(s)", secretServiceName),
                                         reinterpret_cast<const GVariantType*> ("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, busTimeoutMs,
                                         nullptr, error.out())
        };
        gboolean running = FALSE;
        // A null reply means the bus call failed or timed out; the GError is freed by the slot.
        if (reply == nullptr)
            return {};
        lib().g_variant_get (reply.get(), "(b)", &running);
        if (! running)
            return {};

        // An encrypted session: secrets never cross the bus in the clear.
        GObjectPtr<SecretService> service { lib().secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()) };
        // The timeout can only be set once the proxy exists; a null service is returned as is, and
        // Lookup reports it as errSecNotAvailable.
        if (service != nullptr)
            lib().g_dbus_proxy_set_default_timeout (reinterpret_cast<GDBusProxy*> (service.get()), busTimeoutMs);
        return service;
    }

    /** Our items with that service and account, looked up without ever unlocking anything. */
    struct Lookup
    {
        // Starts as errSecNotAvailable, so a Lookup that found no running service reports exactly
        // that.
        OSStatus status = errSecNotAvailable;
        GObjectPtr<SecretService> service;
        // Stays null unless the search succeeded; callers touch it only after status is
        // errSecSuccess.
        std::unique_ptr<ItemList> items;

        Lookup (const KeychainQuery& query, bool loadSecrets) : service (runningService())
        {
            if (service == nullptr)
                return;

            ErrorSlot error;
            auto attributes = attributesFor (query);
            // SECRET_SEARCH_ALL returns every match instead of only the first. Secrets are loaded
            // only when itemCopyMatching asks for them. No unlock flag is passed, so locked items
            // stay locked and no prompt can appear.
            const auto flags = (SecretSearchFlags) (SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
            auto* found = lib().secret_service_search_sync (service.get(), &itemSchema(), attributes.get(), flags,
                                                      nullptr, error.out());
            if (error.isSet())
            {
                status = errSecIO;
                return;
            }

            // The mapping: at least one unlocked match gives errSecSuccess, only locked matches
            // give errSecInteractionNotAllowed, and no match gives errSecItemNotFound. Example:
            // two matches, both locked, give -25308.
            items = std::make_unique<ItemList> (found);
            if (! items->unlocked().isEmpty())
                status = errSecSuccess;
            else
                status = items->anyLocked() ? errSecInteractionNotAllowed : errSecItemNotFound;
        }

        /** Runs a call on every unlocked item found; the first failure ends it. */
        template <typename Call>
        OSStatus forEachItem (Call&& call) const
        {
            // Items handled before a failure keep the change; the failing item's GError is freed
            // by its slot, and only errSecIO is reported.
            for (auto* item : items->unlocked())
            {
                // Each item is a D-Bus proxy of its own, so the timeout set on the service proxy
                // does not cover it.
                lib().g_dbus_proxy_set_default_timeout (reinterpret_cast<GDBusProxy*> (item), busTimeoutMs);
                ErrorSlot error;
                if (! call (item, error.out()))
                    return errSecIO;
            }
            return errSecSuccess;
        }
    };

    class SecretServiceKeychain final : public Keychain
    {
    public:
        OSStatus trustedApplicationCreateFromPath (const juce::String& path, juce::String& application) override
        {
            // The result is only the file's full path; a path that is not an existing file is
            // rejected with errSecParam.
            const auto file = path.isEmpty() ? juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                             : juce::File (path);
            if (! file.existsAsFile())
                return errSecParam;
            application = file.getFullPathName();
            return errSecSuccess;
        }

        OSStatus accessCreate (const juce::String& description, const juce::StringArray& trustedApplications,
                               KeychainAccess& access) override
        {
            if (description.isEmpty())
                return errSecParam;
            // Nothing is sent to the service here; the description and applications are only used
            // later by itemAdd.
            access = { description, trustedApplications };
            return errSecSuccess;
        }

        OSStatus itemUpdate (const KeychainQuery& query, const juce::MemoryBlock& data) override
        {
            // Every unlocked match gets the same new value; locked matches are skipped. A failed
            // lookup, including errSecItemNotFound, is returned unchanged.
            Lookup lookup (query, false);
            if (lookup.status != errSecSuccess)
                return lookup.status;

            auto value = secretValueOf (data);
            return lookup.forEachItem ([&] (SecretItem* item, GError** error)
            {
                return lib().secret_item_set_secret_sync (item, value.get(), nullptr, error) != FALSE;
            });
        }

        OSStatus itemAdd (const KeychainQuery& query, const juce::MemoryBlock& data,
                          const KeychainAccess& access) override
        {
            Lookup lookup (query, false);
            // Any unlocked match counts as a duplicate; when the only matches are locked, the
            // lookup's errSecInteractionNotAllowed is returned instead of a new item being added
            // beside them.
            if (lookup.status == errSecSuccess)
                return errSecDuplicateItem;
            if (lookup.status != errSecItemNotFound)
                return lookup.status;

            ErrorSlot error;
            GObjectPtr<SecretCollection> collection {
                lib().secret_collection_for_alias_sync (lookup.service.get(), SECRET_COLLECTION_DEFAULT,
                                                  SECRET_COLLECTION_NONE, nullptr, error.out())
            };
            if (collection == nullptr)
                return error.isSet() ? errSecIO : errSecNoDefaultKeychain;
            // Creating into a locked collection would need an unlock prompt, which these calls
            // never show.
            if (lib().secret_collection_get_locked (collection.get()))
                return errSecInteractionNotAllowed;

            auto attributes = attributesFor (query);
            // The trusted applications are stored as one attribute joined by ':'. Example:
            // {"/opt/a", "/opt/b"} is stored as "/opt/a:/opt/b"; with none the attribute is left
            // out.
            if (! access.trustedApplications.isEmpty())
                lib().g_hash_table_insert (attributes.get(), lib().g_strdup ("application"),
                                     lib().g_strdup (access.trustedApplications.joinIntoString (":").toRawUTF8()));

            auto value = secretValueOf (data);
            GObjectPtr<SecretItem> item {
                lib().secret_item_create_sync (collection.get(), &itemSchema(), attributes.get(),
                                         access.description.toRawUTF8(), value.get(), SECRET_ITEM_CREATE_NONE,
                                         nullptr, error.out())
            };
            return item != nullptr ? errSecSuccess : errSecIO;
        }

        OSStatus itemCopyMatching (const KeychainQuery& query, juce::MemoryBlock& data) override
        {
            Lookup lookup (query, true);
            if (lookup.status != errSecSuccess)
                return lookup.status;

            // With several unlocked matches, the first in the search's order is read. The secret
            // was loaded by the search (loadSecrets is true); a null value is reported as
            // errSecIO.
            ValuePtr value { lib().secret_item_get_secret (lookup.items->unlocked().getFirst()) };
            if (value == nullptr)
                return errSecIO;

            gsize length = 0;
            const auto* bytes = lib().secret_value_get (value.get(), &length);
            // replaceAll copies the bytes into data, so data stays valid after value releases its
            // reference at return.
            data.replaceAll (bytes, length);
            return errSecSuccess;
        }

        OSStatus itemDelete (const KeychainQuery& query) override
        {
            Lookup lookup (query, false);
            if (lookup.status != errSecSuccess)
                return lookup.status;

            // Deletes every unlocked match; if one deletion fails, the ones before it are already
            // gone.
            return lookup.forEachItem ([] (SecretItem* item, GError** error)
            {
                return lib().secret_item_delete_sync (item, nullptr, error) != FALSE;
            });
        }
    };
}

Keychain& systemKeychain()
{
    // One instance for the whole process; it holds no state of its own, since each call opens its
    // Lookup again.
    static SecretServiceKeychain keychain;
    return keychain;
}

void inKeychainOrder (std::function<void()> work)
{
    // A single queue, made on the first call and shared by every caller for the rest of the
    // process.
    static WorkQueue keychainQueue (1);
    keychainQueue.add (work, work);
}

// The result is dropped and no failure is reported; each later Lookup calls runningService()
// again, so a service that starts later is still found.
void connectSystemKeychain()
{
    // The bus connection and the service with its encrypted session are shared by later calls.
    runningService();
}
}
