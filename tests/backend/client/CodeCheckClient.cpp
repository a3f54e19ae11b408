// Checks a one-time code with the backend client, as the sign-in does, and prints how the
// check ended: a client in a process of its own, which a test can stop and continue.
// Usage: vk_code_check_client <base URL> <anonymous key> <e-mail> <code> <time-out in ms>
#include "backend/Supabase.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 6)
        return 2;

    supabase::Client client (argv[1], argv[2]);
    supabase::Session session;
    const auto result = client.verifyCode (argv[3], argv[4], session, juce::String (argv[5]).getIntValue());

    const char* const names[] { "signedIn", "refused", "noConnection", "tooManyAttempts" };
    std::printf ("%s\n", names[(int) result]);
    return 0;
}
