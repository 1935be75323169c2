#pragma once

#include <map>
#include <mutex>
#include <string>

namespace xo {

// An in-process key/value store, one per instantiation, for tuning values
// looked up by name with a fallback.
template <typename Key, typename Value, typename Map = std::map<Key, Value>>
class global_storage {
public:
    static Map& data()
    {
        static Map map;
        return map;
    }

    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }

    static Value get(const Key& key, Value fallback)
    {
        std::lock_guard<std::mutex> guard(lock());
        const Map& map = data();
        const auto found = map.find(key);
        return found == map.end() ? fallback : found->second;
    }

    static void set(const Key& key, const Value& value)
    {
        std::lock_guard<std::mutex> guard(lock());
        data()[key] = value;
    }

    static void erase(const Key& key)
    {
        std::lock_guard<std::mutex> guard(lock());
        data().erase(key);
    }
};

} // namespace xo
