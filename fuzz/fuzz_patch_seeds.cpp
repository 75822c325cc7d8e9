// Writes fuzz_patch's seeds from the request tables into the folder it is given: for each member
// of each registered request, one body whose members are all valid and one where that member is
// not; "{}" for a request without members. Each file is "/<service>/<request>", a newline and the
// body. Paths name the fixtures of fuzz_patch's folder ("tree" and its files). A bad body that
// the tables take is a mistake here or there: the program says so and fails.
#include "_core/_helpers/HJson.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

json::value validValue(const HShape& shape, std::string_view name);

// The members a body needs: the required ones and the first of each group of which one is needed.
json::object neededMembers(std::span<const HMember> members) {
    json::object object;
    bool groupMet = false;
    for (const HMember& member : members) {
        if (member.presence != HPresence::OneOf)
            groupMet = false;
        if (member.presence == HPresence::Required ||
            (member.presence == HPresence::OneOf && !groupMet))
            object[member.name] = validValue(member.shape, member.name);
        groupMet = member.presence == HPresence::OneOf;
    }
    return object;
}

json::value validText(const HShape& shape, std::string_view name) {
    switch (shape.format) {
    case HFormat::Path:
        // A folder for members that name one, a file of it otherwise.
        return name.find("folder") != std::string_view::npos ? "tree" : "tree/abc";
    case HFormat::Base64:
        return "AAAA";
    case HFormat::ConnectionString:
        return "sqlite3:db=fuzz.db";
    case HFormat::Sql:
        return "select 1";
    case HFormat::NameFilter:
        return "^a.*$";
    case HFormat::None:
        break;
    }
    return json::string(static_cast<std::size_t>(std::max<std::int64_t>(shape.min, 1)), 'x');
}

json::value validValue(const HShape& shape, std::string_view name) {
    switch (shape.kind) {
    case HKind::Boolean:
        return true;
    case HKind::Integer:
        return std::clamp<std::int64_t>(1, shape.min, shape.max);
    case HKind::Number:
        return 1.5;
    case HKind::String:
        return validText(shape, name);
    case HKind::Words:
    case HKind::Literal:
        return json::string(shape.words.front());
    case HKind::Object:
        return neededMembers(shape.members);
    case HKind::Map:
        return json::object{{"a", validValue(*shape.element, name)}};
    case HKind::Array:
        return json::array{shape.element != nullptr ? validValue(*shape.element, name)
                                                    : json::value(1)};
    case HKind::OneOf:
        return validValue(shape.alternatives.front(), name);
    case HKind::Null:
        return nullptr;
    case HKind::Any:
        break;
    }
    return 1;
}

// A value the shape refuses: past its range, another word or kind, or a fault one level down.
std::optional<json::value> badValue(const HShape& shape, std::string_view name) {
    switch (shape.kind) {
    case HKind::Boolean:
        return "true";
    case HKind::Integer:
        if (shape.max < hshape::highest)
            return shape.max + 1;
        if (shape.min > hshape::lowest)
            return shape.min - 1;
        return 2.5;
    case HKind::Number:
    case HKind::String:
    case HKind::Words:
    case HKind::Literal:
        return true;
    case HKind::Object: {
        if (shape.members.empty())
            return 5;
        json::object object = neededMembers(shape.members);
        const HMember& first = shape.members.front();
        auto bad = badValue(first.shape, first.name);
        if (!bad)
            return 5;
        object[first.name] = std::move(*bad);
        return object;
    }
    case HKind::Map:
    case HKind::Array:
        if (shape.element == nullptr)
            return 5;
        if (auto bad = badValue(*shape.element, name))
            return shape.kind == HKind::Map ? json::value(json::object{{"a", std::move(*bad)}})
                                            : json::value(json::array{std::move(*bad)});
        return 5;
    case HKind::Any:
    case HKind::Null:
    case HKind::OneOf:
        break;
    }
    return std::nullopt;
}

void write(const fs::path& folder, const std::string& file, std::string_view path,
           const json::value& body) {
    std::ofstream out(folder / file, std::ios::binary);
    out << path << '\n' << HJson::stringify(body);
    if (!out) {
        std::cerr << "cannot write " << (folder / file).string() << '\n';
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_patch_seeds FOLDER\n";
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    int written = 0;
    bool taken = false;
    for (const HServiceDescriptor* service : hservice::registered()) {
        for (const HRequestSpec& request : service->requests) {
            const std::string path =
                "/" + std::string(service->name) + "/" + std::string(request.name);
            const std::string stem =
                "table-" + std::string(service->name) + "-" + std::string(request.name);
            const json::object needed = neededMembers(request.params);
            if (request.params.empty()) {
                write(folder, stem, path, json::object());
                ++written;
            }
            for (const HMember& member : request.params) {
                json::object valid = needed;
                valid[member.name] = validValue(member.shape, member.name);
                write(folder, stem + "-" + std::string(member.name), path, valid);
                ++written;
                // A leniently read member takes what it cannot read as absent.
                auto bad = badValue(member.shape, member.name);
                if (member.shape.leniency == HLeniency::Ignored || !bad)
                    continue;
                json::object refused = needed;
                refused[member.name] = std::move(*bad);
                if (std::holds_alternative<HParams>(hparams::read(request, json::value(refused)))) {
                    std::cerr << path << ": the bad " << member.name
                              << " is taken: " << HJson::stringify(refused) << '\n';
                    taken = true;
                }
                write(folder, stem + "-" + std::string(member.name) + "-bad", path, refused);
                ++written;
            }
        }
    }
    std::cout << written << " seeds from the tables in " << folder.string() << '\n';
    return taken ? 1 : 0;
}
