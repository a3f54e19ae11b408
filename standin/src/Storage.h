#pragma once

#include "Backend.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace standin
{
    /** The objects the storage routes serve, each from a file on disk. Keep it through
        backend.extension<Storage>(). Buckets: "kelm-product-downloads" (the user's bearer
        only), "kelm-images" (project key and the user's bearer), "vexley-kelm-updates"
        (public). */
    class Storage
    {
    public:
        struct Object
        {
            std::string filePath;
            std::string contentType = "application/octet-stream";
            bool announceLength = true;  // false: no Content-Length, the body ends with the connection
        };

        void put (const std::string& bucket, const std::string& key, Object object);
        std::optional<Object> find (const std::string& bucket, const std::string& key) const;

    private:
        mutable std::mutex lock;
        std::map<std::string, Object> objects;  // "bucket/key"
    };
}
