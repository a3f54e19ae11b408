/*
 * Keeps a sign-in session in a keychain item as JSON and reads it back, all through the given
 * Keychain interface. itemData and sessionFromItemData are the two halves of one encoding: the
 * expiry is written in seconds and turned back into milliseconds through expiryMillis. Saving
 * updates an existing item first and builds an access list only when the item is missing. Every
 * keychain failure ends the call quietly.
 */
#include "SessionKeychain.h"
#include "OutsideInput.h"
#include "Records.h"

namespace supabase
{
namespace
{
    const juce::String accessDescription { "Vexley Kelm Account" };

    juce::MemoryBlock itemData (const Session& session)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("access_token", session.accessToken);
        object->setProperty ("refresh_token", session.refreshToken);
        // The expiry is stored in seconds, as the reader expects when it converts it back.
        object->setProperty ("expires_at", session.expiresAt / 1000);

        const auto text = juce::JSON::toString (juce::var (object));
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };  // no terminating zero byte
    }

    // A session's JSON is a few kilobytes: its tokens and their expiry.
    constexpr size_t maxItemBytes = 64 * 1024;

    std::optional<Session> sessionFromItemData (const juce::MemoryBlock& data)
    {
        const auto* bytes = static_cast<const char*> (data.getData());
        size_t length = 0;
        // The text ends at the first zero byte or at the end of the data, so an item written with
        // a trailing zero still parses.
        while (length < data.getSize() && bytes[length] != 0)
            ++length;

        const juce::String source ("The keychain item \"" + accessDescription + "\"");
        if (length > maxItemBytes)
        {
            outside::logRefusal (source, "it is larger than " + juce::File::descriptionOfSizeInBytes ((juce::int64) maxItemBytes));
            return std::nullopt;
        }

        const auto json = records::parseReply (juce::MemoryBlock (bytes, length));
        // Bad JSON is logged here. The object check below then returns nothing.
        if (json.isVoid())
            outside::logRefusal (source, "it is not JSON, or nests too deep");

        const auto* object = json.getDynamicObject();
        // Only the refresh token is required. A missing access token reads as empty text.
        if (object == nullptr || ! object->hasProperty ("refresh_token"))
            return std::nullopt;

        Session session;
        session.accessToken = object->getProperty ("access_token").toString();
        session.refreshToken = object->getProperty ("refresh_token").toString();
        session.expiresAt = expiryMillis (object->getProperty ("expires_at"));
        // An expiry 90 seconds ahead gives 90. One already past gives a negative value.
        session.expiresIn = (session.expiresAt - juce::Time::currentTimeMillis()) / 1000;
        return session;
    }
}

void saveSessionToKeychain (const Session& session, const juce::String& service, const juce::String& account,
                            platform::Keychain& keychain)
{
    const platform::KeychainQuery query { service, account };
    const auto data = itemData (session);

    // Any result other than "not found" ends the save, whether the update succeeded or failed.
    if (keychain.itemUpdate (query, data) != platform::errSecItemNotFound)
        return;

    juce::String application;
    // Each step stops at its first failure, and no item is added.
    if (keychain.trustedApplicationCreateFromPath ({}, application) != platform::errSecSuccess)
        return;

    platform::KeychainAccess access;
    if (keychain.accessCreate (accessDescription, { application }, access) != platform::errSecSuccess)
        return;

    // The result of adding is ignored, so a failed add leaves no item and reports nothing.
    keychain.itemAdd (query, data, access);
}

std::optional<Session> readSessionFromKeychain (const juce::String& service, const juce::String& account,
                                                platform::Keychain& keychain)
{
    juce::MemoryBlock data;
    // Any result but success, including a missing item, gives nothing.
    if (keychain.itemCopyMatching ({ service, account }, data) != platform::errSecSuccess)
        return std::nullopt;
    return sessionFromItemData (data);
}

void deleteSessionFromKeychain (const juce::String& service, const juce::String& account,
                                platform::Keychain& keychain)
{
    // The result is ignored, so deleting a missing item is not an error.
    keychain.itemDelete ({ service, account });
}
}
