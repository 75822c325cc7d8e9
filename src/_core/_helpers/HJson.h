#pragma once

#include "_core/_helpers/HJsonGets.h"
#include "_core/_helpers/HJsonSets.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a request's body reads as JSON (see HJson::parseRequest).
enum class HJsonRead { parsed, invalid, tooDeep, tooLarge };

struct HJsonRequest {
    HJsonRead read = HJsonRead::invalid;
    boost::json::value value; // when parsed
};

// A non-owning view over a JSON value, array or object with typed getters. What it points at must
// outlive it. Keyed getters resolve an object (the object viewed, or the value when it holds one),
// indexed getters an array, the same way.
class HJson {
public:
    HJson() = default;
    explicit HJson(const boost::json::value& value);
    explicit HJson(boost::json::value& value);
    explicit HJson(const boost::json::array& array);
    explicit HJson(boost::json::array& array);
    explicit HJson(const boost::json::object& object);
    explicit HJson(boost::json::object& object);

    bool getString(std::string_view key, std::string& out) const;
    bool getString(int index, std::string& out) const;
    bool getString(std::string& out) const;

    bool getInt(std::string_view key, int& out) const;
    bool getInt(int index, int& out) const;
    bool getInt(int& out) const;

    bool getBool(std::string_view key, bool& out) const;

    bool getObject(std::string_view key, boost::json::object& out) const;
    bool getObject(int index, boost::json::object& out) const;
    bool getObject(boost::json::object& out) const;

    bool getArray(std::string_view key, boost::json::array& out) const;
    bool getArray(int index, boost::json::array& out) const;
    bool getArray(boost::json::array& out) const;

    // The member itself, NUL characters and all, not a copy; null when it is absent.
    const boost::json::value* member(std::string_view key) const;
    // A copy of what the view points at, in the default memory resource; null for an empty view.
    boost::json::value json() const;
    // Whether the JSON text of what the view points at is at most `bytes` long; found without
    // writing more of it than that.
    bool fitsWithin(std::size_t bytes) const;
    // The JSON text of what the view points at, as stringify writes it, without a copy of it.
    std::string text() const;
    // Member or element count; -1 for a scalar or an empty view.
    std::int64_t size() const;

    bool setString(std::string_view key, std::string_view text);
    bool setValue(std::string_view key, const boost::json::value& value);
    bool setInt(std::string_view key, int number);
    bool setString(int index, std::string_view text);
    bool setInt(int index, int number);
    bool setValue(int index, const boost::json::value& value);

    // Null on any parse error.
    static boost::json::value parse(std::string_view text);
    // The nesting that parsing takes: arrays and objects at most this deep.
    static constexpr int maxDepth = 32;
    // A request's body: an empty one reads as null. Lone surrogate escapes are replaced first
    // (see replaceLoneSurrogates); the document and the parser's own working memory come from
    // `storage`, and a std::bad_alloc from it reads as tooLarge. (A value keeps its memory
    // resource: assigning the result's value to another one copies it into that one's.)
    static HJsonRequest parseRequest(std::string& text, boost::json::storage_ptr storage);
    // Rewrites each \uXXXX escape of a lone UTF-16 surrogate in the strings of `text` as \uFFFD
    // (the same length), as a browser's text encoder reads one; JSON.stringify can write them,
    // and the parser would refuse the whole text.
    static void replaceLoneSurrogates(std::string& text);
    static std::string stringify(const boost::json::value& value);
    static boost::json::array toArray(const std::vector<std::string>& list);

private:
    const boost::json::object* object() const;
    const boost::json::array* array() const;
    template <typename Set> bool setMember(Set set);
    template <typename Set> bool setElement(Set set);

    const boost::json::value* valueView = nullptr;
    const boost::json::array* arrayView = nullptr;
    const boost::json::object* objectView = nullptr;
    boost::json::value* writableValue = nullptr;
    boost::json::array* writableArray = nullptr;
    boost::json::object* writableObject = nullptr;
};
