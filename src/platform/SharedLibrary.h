#pragma once

#include <dlfcn.h>

namespace platform
{
    /** A system library opened by its name when it is first needed rather than at launch,
        and never closed: threads may still call into it at exit. */
    class SharedLibrary
    {
    public:
        explicit SharedLibrary (const char* soname) : handle (dlopen (soname, RTLD_NOW | RTLD_LOCAL)) {}

        /** Points the pointer at the named function (also one of the libraries this one
            brought in); false when there is no such function or the library did not open. */
        template <typename Function>
        bool find (Function*& function, const char* name) const
        {
            function = handle != nullptr ? reinterpret_cast<Function*> (dlsym (handle, name)) : nullptr;
            return function != nullptr;
        }

    private:
        void* handle;
    };

    /** A table of a library's functions, filled by its load() on the first call from any
        thread and shared from then on; nullptr when load() failed. */
    template <typename Table>
    const Table* loadedOnce()
    {
        static const Table* const loaded = []() -> const Table*
        {
            static Table table;
            return table.load() ? &table : nullptr;
        }();
        return loaded;
    }
}
