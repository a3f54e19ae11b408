/*
 * Reads the shown texts out of a parsed user record. Members are looked up by presence rather than
 * value, so an empty text still ends the search.
 */
#include "UserProfile.h"
#include "backend/Supabase.h"

#include <optional>

namespace profile
{
namespace
{
    bool has (const juce::var& object, const char* name)
    {
        auto* o = object.getDynamicObject();
        // A var that is not an object (void, a string, an array) has no members.
        return o != nullptr && o->hasProperty (name);
    }

    /** The first of the members that the object has (an empty text counts), or nothing. */
    std::optional<juce::String> firstPresent (const juce::var& object, std::initializer_list<const char*> names)
    {
        for (auto* name : names)
            if (has (object, name))
                return object[name].toString();
        return std::nullopt;
    }
}

juce::String displayNameOf (const juce::var& user)
{
    if (user.getDynamicObject() == nullptr)
        return {};

    // raw_user_meta_data wins; when it lacks both names, user_metadata is tried.
    if (auto name = firstPresent (user["raw_user_meta_data"], { "full_name", "display_name" }))
        return *name;

    if (has (user, "user_metadata"))
        return firstPresent (user["user_metadata"], { "full_name", "display_name", "displayName" }).value_or ("User");

    return "User";
}

juce::String emailOf (const juce::var& user)
{
    if (user.getDynamicObject() == nullptr)
        return {};
    if (has (user, "email"))
        return user["email"].toString();
    return firstPresent (user["user_metadata"], { "email" }).value_or (juce::String());
}

juce::String signUpDateOf (const juce::var& user)
{
    // Without created_at, a default juce::Time gives the epoch's date; trimEnd drops trailing
    // whitespace from the date-only text.
    const auto created = has (user, "created_at") ? supabase::Database::toJuceTime (user["created_at"].toString())
                                                  : juce::Time();
    return created.toString (true, false).trimEnd();
}
}
