#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>

namespace platform
{
    /** Result codes of the keychain calls, numbered as Keychain Services numbers them. */
    using OSStatus = std::int32_t;
    constexpr OSStatus errSecSuccess = 0;
    constexpr OSStatus errSecParam = -50;
    constexpr OSStatus errSecNotAvailable = -25291;          // no Secret Service is running
    constexpr OSStatus errSecDuplicateItem = -25299;
    constexpr OSStatus errSecItemNotFound = -25300;
    constexpr OSStatus errSecNoDefaultKeychain = -25307;
    constexpr OSStatus errSecInteractionNotAllowed = -25308;  // locked: reaching it would need a prompt
    constexpr OSStatus errSecIO = -36;                        // the service failed the call

    /** Identifies one generic-password item. */
    struct KeychainQuery
    {
        juce::String service;
        juce::String account;
    };

    /** What an added item is given besides its data: a description and the applications
        trusted with it. */
    struct KeychainAccess
    {
        juce::String description;
        juce::StringArray trustedApplications;
    };

    /** Generic-password items keyed by service and account, shaped like Keychain Services.
        No call ever asks the user anything: an item that could only be reached through
        an unlock prompt reports errSecInteractionNotAllowed. */
    class Keychain
    {
    public:
        virtual ~Keychain() = default;

        /** Like SecTrustedApplicationCreateFromPath: an empty path names the running application. */
        virtual OSStatus trustedApplicationCreateFromPath (const juce::String& path, juce::String& application) = 0;

        /** Like SecAccessCreate. */
        virtual OSStatus accessCreate (const juce::String& description, const juce::StringArray& trustedApplications,
                                       KeychainAccess& access) = 0;

        /** Like SecItemUpdate with new value data. */
        virtual OSStatus itemUpdate (const KeychainQuery& query, const juce::MemoryBlock& data) = 0;

        /** Like SecItemAdd with value data and an access object; errSecDuplicateItem when it exists. */
        virtual OSStatus itemAdd (const KeychainQuery& query, const juce::MemoryBlock& data,
                                  const KeychainAccess& access) = 0;

        /** Like SecItemCopyMatching returning the data, without any authentication prompt. */
        virtual OSStatus itemCopyMatching (const KeychainQuery& query, juce::MemoryBlock& data) = 0;

        /** Like SecItemDelete: removes every matching item. */
        virtual OSStatus itemDelete (const KeychainQuery& query) = 0;
    };

    /** The desktop's keychain: the Secret Service on the session bus, through libsecret.
        Items live in the default collection and are only reached while it is unlocked;
        with no Secret Service running every call fails at once with errSecNotAvailable. */
    Keychain& systemKeychain();

    /** Opens the connection to the Secret Service that the system keychain's calls share, so
        that the first call does not wait for it; nothing is read or written. Does nothing when
        no Secret Service is running. Call it in keychain order, as every system keychain call. */
    void connectSystemKeychain();

    /** Runs keychain work on the keychain's own worker, after all work queued before it: the
        system keychain's calls share one connection and encrypted session, which two threads
        at once would negotiate twice and mix up (a secret stored or read under the other's key
        comes out as garbage). Without a worker the work runs at once on the calling thread. */
    void inKeychainOrder (std::function<void()> work);
}
