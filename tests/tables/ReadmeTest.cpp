// The README documents every registered service where a user looks for it: a `###` section
// naming the service, a table row for each request, each parameter quoted.

#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> readmeLines() {
    std::ifstream file(TAVIRO_SOURCE_DIR "/README.md");
    EXPECT_TRUE(file) << TAVIRO_SOURCE_DIR "/README.md";
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// A heading's level (the number of its '#'), 0 for other lines.
std::size_t headingLevel(const std::string& line) {
    const std::size_t marks = line.find_first_not_of('#');
    return marks != std::string::npos && marks > 0 && line[marks] == ' ' ? marks : 0;
}

// Whether `text` holds `word` as a whole word (not inside "printJobManager" for "JobManager").
bool holdsWord(const std::string& text, std::string_view word) {
    const auto isNamePart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isNamePart(text[at - 1])) &&
            (end == text.size() || !isNamePart(text[end])))
            return true;
    }
    return false;
}

// The README's sections of level 3: each heading and the lines up to the next heading of level 3
// or less. Lines in fenced code blocks are never headings ("# {...}" is a shell comment there).
struct Section {
    std::string heading;
    std::vector<std::string> lines;
    std::string text() const {
        std::ostringstream all;
        for (const auto& line : lines)
            all << line << '\n';
        return all.str();
    }
};

std::vector<Section> sections(const std::vector<std::string>& lines) {
    std::vector<Section> found;
    bool inCode = false;
    bool inSection = false;
    for (const std::string& line : lines) {
        if (line.starts_with("```"))
            inCode = !inCode;
        const std::size_t level = inCode ? 0 : headingLevel(line);
        if (level > 0 && level <= 3)
            inSection = level == 3;
        if (level == 3)
            found.push_back({line, {}});
        else if (inSection)
            found.back().lines.push_back(line);
    }
    return found;
}

// The cells of a table row "| a | b |", trimmed.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream parts(row.substr(1));
    while (std::getline(parts, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

bool isSeparatorRow(const std::string& row) {
    return row.starts_with("|") && row.find_first_not_of("|-: ") == std::string::npos;
}

// The first cells of the body rows of the section's tables: a table is a run of lines that begin
// with '|' whose second line is the separator under the header.
std::vector<std::string> firstCells(const Section& section) {
    std::vector<std::string> found;
    const auto& lines = section.lines;
    for (std::size_t at = 0; at < lines.size();) {
        if (!lines[at].starts_with("|")) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < lines.size() && lines[at].starts_with("|"))
            ++at;
        if (at - start < 2 || !isSeparatorRow(lines[start + 1]))
            continue;
        for (std::size_t row = start + 2; row < at; ++row) {
            const auto rowCells = cells(lines[row]);
            if (!rowCells.empty())
                found.push_back(rowCells.front());
        }
    }
    return found;
}

TEST(Readme, EveryServiceRequestAndParameterIsDocumentedInItsSection) {
    const std::vector<Section> all = sections(readmeLines());
    ASSERT_FALSE(all.empty());
    ASSERT_FALSE(hservice::registered().empty());
    for (const HServiceDescriptor* service : hservice::registered()) {
        SCOPED_TRACE(std::string(service->name));
        std::vector<const Section*> naming;
        for (const Section& section : all)
            if (holdsWord(section.heading, service->name))
                naming.push_back(&section);
        ASSERT_EQ(naming.size(), 1U) << "a ### heading naming " << service->name;
        const Section& section = *naming.front();
        const std::vector<std::string> rows = firstCells(section);
        const std::string text = section.text();
        for (const HRequestSpec& request : service->requests) {
            const std::string quotedName = "`" + std::string(request.name) + "`";
            bool listed = false;
            for (const std::string& cell : rows)
                listed = listed || cell.find(quotedName) != std::string::npos;
            EXPECT_TRUE(listed) << "no table row of \"" << section.heading << "\" begins with "
                                << quotedName;
            for (const HMember& member : request.params)
                EXPECT_NE(text.find("\"" + std::string(member.name) + "\""), std::string::npos)
                    << request.name << ": \"" << member.name << "\" is not quoted in \""
                    << section.heading << "\"";
        }
    }
}

} // namespace
