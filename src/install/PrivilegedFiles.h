#pragma once

#include <juce_core/juce_core.h>
#include <stdexcept>
#include <string>
#include <vector>

/** File operations for the helper tools, which run as root on files that sit in folders a
    user can write. Everything works on open folders (never on path strings twice), never
    follows a link, and refuses by throwing Refusal. */
namespace zudivadad::privileged
{
    /** Why a helper will not act; its text goes to the helper's output. */
    struct Refusal : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** An open folder. */
    class Folder
    {
    public:
        Folder() = default;
        explicit Folder (int fd) : descriptor (fd) {}
        Folder (Folder&& other) noexcept;
        Folder& operator= (Folder&& other) noexcept;
        Folder (const Folder&) = delete;
        Folder& operator= (const Folder&) = delete;
        ~Folder();

        int fd() const { return descriptor; }
        bool isOpen() const { return descriptor >= 0; }

        /** Opens an absolute path as it is; its last component must not be a link. */
        static Folder openTrusted (const juce::String& path);

        /** The child folder `name`, which must be a real folder (not a link); closed when absent. */
        Folder openChild (const std::string& name) const;

    private:
        int descriptor = -1;
    };

    /** The components of `path` below `root` (lexically): refuses a path that is not strictly
        inside, or that holds an empty, "." or ".." component. */
    std::vector<std::string> componentsBelow (const juce::String& root, const juce::String& path);

    /** Walks the components from `from`, each a real folder; refuses a link or a missing one. */
    Folder walk (const Folder& from, const std::vector<std::string>& components);

    /** A single name: not empty, not "." or "..", without separators. */
    bool isSingleName (const juce::String& name);

    /** Checks (dryRun) or copies the tree `name` in `source` to `targetName` in `target`,
        which must not exist. Folders and files are copied, owned by the caller, without
        set-id bits; a link inside the tree is kept only when it is relative and stays inside
        the tree; a link at the top, a hard-linked file or a special file is refused. */
    void copyTree (const Folder& source, const std::string& name,
                   const Folder* target, const std::string& targetName, bool dryRun);

    /** Removes `name` in `parent` and everything below it; a link is removed as a link. */
    void removeTree (const Folder& parent, const std::string& name);

    /** Whether `name` exists in `parent` (a link counts as itself). */
    bool exists (const Folder& parent, const std::string& name);

    /** Puts `fromName` in place of `toName` (both in `folder`); an entry that was there ends
        up under `fromName`. Returns whether there was one. */
    bool swapIntoPlace (const Folder& folder, const std::string& fromName, const std::string& toName);

    /** Opens or (when `create`) makes the folders of `path` below `root`; refuses when one is a
        link or not a folder. Without `create` a missing folder gives a closed Folder. Folders
        made are added to `created`, deepest last. */
    Folder openBelowRoot (const juce::File& root, const juce::File& path, bool create,
                          std::vector<juce::File>* created);

    /** The id of the user on whose behalf the helper runs: pkexec's caller, else the real user. */
    unsigned requestingUser();

    /** A random suffix for names of temporary entries. */
    std::string randomSuffix();
}
