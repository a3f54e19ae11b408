// Any data a keychain item might hold, read as the stored session.
#include "backend/SessionKeychain.h"

#include "QuietLog.h"

#include <cstddef>
#include <cstdint>

namespace
{
    /** A keychain whose one item holds the fuzzer's bytes. */
    struct OneItem : platform::Keychain
    {
        // The bytes every lookup hands back; set from the fuzzer's input before the read.
        juce::MemoryBlock item;

        // Each call but the lookup fails with errSecParam, so the reader can only read this
        // keychain, never change it.
        platform::OSStatus trustedApplicationCreateFromPath (const juce::String&, juce::String&) override { return platform::errSecParam; }
        platform::OSStatus accessCreate (const juce::String&, const juce::StringArray&, platform::KeychainAccess&) override { return platform::errSecParam; }
        platform::OSStatus itemUpdate (const platform::KeychainQuery&, const juce::MemoryBlock&) override { return platform::errSecParam; }
        platform::OSStatus itemAdd (const platform::KeychainQuery&, const juce::MemoryBlock&, const platform::KeychainAccess&) override { return platform::errSecParam; }
        platform::OSStatus itemDelete (const platform::KeychainQuery&) override { return platform::errSecParam; }

        // Whatever the query, the lookup copies out the item and reports success, so each query
        // reaches the fuzzer's bytes.
        platform::OSStatus itemCopyMatching (const platform::KeychainQuery&, juce::MemoryBlock& data) override
        {
            data = item;
            return platform::errSecSuccess;
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Static, so it is built once per run and keeps refused inputs' log lines out for every input.
    static QuietLog quiet;
    OneItem keychain;
    keychain.item = juce::MemoryBlock (data, size);
    // Whatever the read returns is dropped: only crashes and sanitizer reports count.
    supabase::readSessionFromKeychain ("Vexley Kelm", "vexley-kelm-account", keychain);
    return 0;
}
