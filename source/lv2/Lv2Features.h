#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

namespace lv2_features
{
    /** The data of the host's feature with this URI, or null when the host offers none. */
    inline const void* find (const LV2_Feature* const* features, const char* uri)
    {
        for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;

        return nullptr;
    }
}
