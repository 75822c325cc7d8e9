/*
 * Checks two parts of menu handling. readMenuEntries and readMenuBar turn JSON arrays into
 * entries, which describe flattens to one comparable string each, and must throw invalid_argument
 * on an entry they cannot build. HMenuTable is driven by scripted steps that add menus and items
 * under parents, refill a menu or start a new bar. Lookups by id and by handle then show what the
 * table still remembers.
 */
#include "_core/browser/HWebBrowserMenus.h"
#include "_core/_helpers/HJson.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>

namespace {

namespace json = boost::json;

// as_array throws if the parsed text is not a JSON array, so every case text must be one.
json::array arrayOf(const std::string& text) {
    return HJson::parse(text).as_array();
}

// Renders type, id and text separated by single spaces, then optional flags; an empty id and text
// still keep their spaces, so a bare separator gives "separator  ".
std::string describe(const HMenuEntry& entry) {
    std::ostringstream out;
    switch (entry.type) {
    case HMenuEntry::Type::Submenu:
        out << "submenu";
        break;
    case HMenuEntry::Type::Action:
        out << "action";
        break;
    case HMenuEntry::Type::Separator:
        out << "separator";
        break;
    }
    out << " " << entry.id << " " << entry.text;
    if (entry.disabled)
        out << " disabled";
    // selected is optional: when absent nothing is printed, and when present it prints checked or
    // unchecked, so false and missing differ.
    if (entry.selected)
        out << (*entry.selected ? " checked" : " unchecked");
    // An empty accelerator string counts as no shortcut.
    if (!entry.accelerator.empty())
        out << " shortcut " << entry.accelerator;
    return out.str();
}

struct EntriesCase {
    const char* name;
    std::string options;
    std::vector<std::string> entries;
};

// Expected strings follow describe's format; "menu" and "child" both read as submenus, and a
// numeric accelerator yields no shortcut.
const std::vector<EntriesCase> entriesCases = {
    {"an action with every member",
     R"([{"type":"action","id":"a","text":"A","disabled":true,"selected":false}])",
     {"action a A disabled unchecked"}},
    {"a checked action",
     R"([{"type":"action","id":"a","text":"A","selected":true}])",
     {"action a A checked"}},
    {"an action with a shortcut",
     R"([{"type":"action","id":"a","text":"A","accelerator":"<Control>n"}])",
     {"action a A shortcut <Control>n"}},
    // The toolkit judges the text; a shortcut that is not text is left out here.
    {"a shortcut that is not text is left out",
     R"([{"type":"action","id":"a","text":"A","accelerator":17}])",
     {"action a A"}},
    {"only actions have shortcuts",
     R"([{"type":"menu","id":"m","text":"M","accelerator":"<Control>m"}])",
     {"submenu m M"}},
    {"menu and child both make submenus",
     R"([{"type":"menu","id":"m","text":"M"},{"type":"child","id":"c","text":"C"}])",
     {"submenu m M", "submenu c C"}},
    {"a separator needs nothing else", R"([{"type":"separator"}])", {"separator  "}},
    {"an action without id is built", R"([{"type":"action","text":"A"}])", {"action  A"}},
    {"entries keep their order",
     R"([{"type":"action","id":"a","text":"A"},{"type":"separator"},{"type":"child","id":"c","text":"C"}])",
     {"action a A", "separator  ", "submenu c C"}},
};

// Entries come as appService's table lets them through, every one built; the table refuses the
// others with a 400 (tests/gui/NativeHeadlessTest.cpp).
TEST(MenuEntries, ReadsEveryEntry) {
    for (const auto& test : entriesCases) {
        SCOPED_TRACE(test.name);
        // A fresh vector per case keeps one case's entries out of the next.
        std::vector<std::string> entries;
        for (const auto& entry : readMenuEntries(arrayOf(test.options)))
            entries.push_back(describe(entry));
        EXPECT_EQ(entries, test.entries);
    }
}

TEST(MenuEntries, ReadsTheMenuBar) {
    const auto entries = readMenuBar(
        arrayOf(R"([{"id":"file","text":"File"},{"text":"Last","id":"last","more":1}])"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id + "|" + entries[0].text, "file|File");
    EXPECT_EQ(entries[1].id + "|" + entries[1].text, "last|Last");
}

// An entry that the table would refuse throws rather than being left out.
TEST(MenuEntries, AnEntryThatCannotBeBuiltThrows) {
    // A bar entry without text throws, even though the entry before it is valid.
    EXPECT_THROW(readMenuBar(arrayOf(R"([{"id":"file","text":"File"},{"id":"view"}])")),
                 std::invalid_argument);
    // An action without text throws too, although the separator before it is fine.
    EXPECT_THROW(readMenuEntries(arrayOf(R"([{"type":"separator"},{"type":"action","id":"a"}])")),
                 std::invalid_argument);
    // An unknown type, here "radio", throws instead of being skipped.
    EXPECT_THROW(readMenuEntries(arrayOf(R"([{"type":"radio","id":"r","text":"R"}])")),
                 std::invalid_argument);
}

// One change of the table: a menu or an action item below a parent (0: the bar), a refill of a
// menu, or a new bar.
struct Step {
    // Menu and Item map to addMenu and addItem, Refill maps to forgetBelow, and Clear maps to
    // clear.
    enum class Op { Menu, Item, Refill, Clear };
    Op op;
    std::string id;
    HMenuHandle handle = 0;
    // Defaults to the bar, so a step without a parent adds at top level.
    HMenuHandle parent = HMenuTable::bar;
};

Step menu(const std::string& id, HMenuHandle handle, HMenuHandle parent = HMenuTable::bar) {
    return {Step::Op::Menu, id, handle, parent};
}
Step item(const std::string& id, HMenuHandle handle, HMenuHandle parent) {
    return {Step::Op::Item, id, handle, parent};
}
// Only the handle matters for a refill, so the id stays empty.
Step refill(HMenuHandle handle) {
    return {Step::Op::Refill, "", handle};
}
Step clear() {
    return {Step::Op::Clear, ""};
}

struct TableCase {
    const char* name;
    std::vector<Step> steps;
    // What the ids name afterwards: a menu handle, 0 for none.
    std::map<std::string, HMenuHandle> menus;
    // Which id an item reports afterwards, "" for none.
    std::map<HMenuHandle, std::string> items;
};

// In the second case, refill(1) removes sub (2), subsub (3) and deep (4) at every depth, plus
// items 40, 30, 20 and 10 below them, yet file itself stays 1. In the last case, handle 2 is
// reused for item b, so menu sub and its item 20 vanish while 2 now reports b.
const std::vector<TableCase> tableCases = {
    {"menus and items are found",
     {menu("file", 1), menu("edit", 2), item("open", 10, 1)},
     {{"file", 1}, {"edit", 2}, {"open", 0}},
     {{10, "open"}, {1, ""}}},
    {"a refill forgets everything below the menu, to the deepest submenu",
     {menu("file", 1), menu("sub", 2, 1), menu("subsub", 3, 2), menu("deep", 4, 3),
      item("a", 40, 4), item("b", 30, 3), item("c", 20, 2), item("d", 10, 1), refill(1)},
     {{"file", 1}, {"sub", 0}, {"subsub", 0}, {"deep", 0}},
     {{40, ""}, {30, ""}, {20, ""}, {10, ""}}},
    {"a refill keeps the menu's parent, its siblings and their content",
     {menu("file", 1), menu("edit", 5), item("cut", 50, 5), menu("sub", 2, 1), menu("other", 4, 1),
      item("x", 40, 4), menu("subsub", 3, 2), item("y", 30, 3), refill(2)},
     {{"file", 1}, {"edit", 5}, {"sub", 2}, {"other", 4}, {"subsub", 0}},
     {{50, "cut"}, {40, "x"}, {30, ""}}},
    {"refilled menus take new entries",
     {menu("file", 1), menu("sub", 2, 1), refill(1), menu("sub", 3, 1), item("a", 30, 3)},
     {{"sub", 3}},
     {{30, "a"}}},
    {"an id taken over names the later object",
     {menu("file", 1), item("dup", 10, 1), item("dup", 11, 1), menu("m", 2, 1), menu("m", 3, 1)},
     {{"m", 3}},
     {{10, ""}, {11, "dup"}}},
    {"a menu whose id was taken over still goes with its parent",
     {menu("file", 1), menu("m", 2, 1), item("a", 20, 2), menu("m", 3, 1), refill(1)},
     {{"file", 1}, {"m", 0}},
     {{20, ""}}},
    {"a menu and an item may share an id",
     {menu("file", 1), menu("x", 2, 1), item("x", 20, 1)},
     {{"x", 2}},
     {{20, "x"}, {2, ""}}},
    {"an empty id maps nothing",
     {menu("file", 1), menu("", 2, 1), item("", 20, 1)},
     {{"", 0}},
     {{20, ""}}},
    {"a new bar forgets everything",
     {menu("file", 1), menu("sub", 2, 1), item("a", 10, 1), clear(), menu("view", 3)},
     {{"file", 0}, {"sub", 0}, {"view", 3}},
     {{10, ""}}},
    {"an address given to a new object drops what the old one held",
     {menu("file", 1), menu("sub", 2, 1), item("a", 20, 2), item("b", 2, 1)},
     {{"sub", 0}},
     {{20, ""}, {2, "b"}}},
};

TEST(MenuTable, KnowsTheTreeOfMenus) {
    for (const auto& test : tableCases) {
        SCOPED_TRACE(test.name);
        // A fresh table per case keeps the cases independent.
        HMenuTable table;
        for (const auto& step : test.steps) {
            switch (step.op) {
            case Step::Op::Menu:
                // The text is always "Text"; only ids, handles and parents affect the lookups.
                table.addMenu(step.id, "Text", step.handle, step.parent);
                break;
            case Step::Op::Item:
                table.addItem(step.id, "Text", step.handle, step.parent);
                break;
            case Step::Op::Refill:
                table.forgetBelow(step.handle);
                break;
            case Step::Op::Clear:
                table.clear();
                break;
            }
        }
        for (const auto& [id, handle] : test.menus)
            EXPECT_EQ(table.findMenu(id), handle) << "menu " << id;
        for (const auto& [handle, id] : test.items) {
            std::string found;
            // findItemId must return true exactly when an id is expected, and found must then
            // equal it; it stays empty on failure because found starts empty.
            EXPECT_EQ(table.findItemId(handle, found), !id.empty()) << "item " << handle;
            EXPECT_EQ(found, id) << "item " << handle;
        }
    }
}

TEST(MenuTable, UnknownIdsAndObjectsWithoutIdFindNothing) {
    HMenuTable table;
    // An empty id is not indexed, yet the menu's handle still serves as a parent for items.
    table.addMenu("", "Sub", 2, HMenuTable::bar);
    table.addItem("", "Open", 20, 2);
    table.addItem("open", "Open", 21, 2);
    std::string id = "unchanged";
    EXPECT_EQ(table.findMenu("gone"), 0u);
    EXPECT_EQ(table.findMenu(""), 0u);
    EXPECT_FALSE(table.findItemId(20, id));
    EXPECT_FALSE(table.findItemId(99, id));
    // Failed lookups leave the out string as it was.
    EXPECT_EQ(id, "unchanged");
    // The menu without id still holds its items: they go with it.
    EXPECT_TRUE(table.findItemId(21, id));
    EXPECT_EQ(id, "open");
    // Forgetting below the unnamed menu drops item 21, which was found just before.
    table.forgetBelow(2);
    EXPECT_FALSE(table.findItemId(21, id));
}

} // namespace
