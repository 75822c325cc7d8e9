/*
 * Reads the page's JSON menu lists into plain entries, then rebuilds native menus through
 * HGuiMenus while HMenuTable records which handle each page id names and which menu each handle
 * sits under. replaceMenuBar and refillMenu read the whole list first, so an entry that throws
 * leaves both the table and the native menus as they were. The table's mutex guards its three
 * maps; the private helpers forget, forgetChildren and idsOf expect the caller to hold it already.
 */
#include "_core/browser/HWebBrowserMenus.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"

#include <stdexcept>
#include <vector>

namespace json = boost::json;

namespace {

// A shortcut that is not text is left out, as the toolkit leaves out text it cannot read.
void readAccelerator(const json::value& option, HMenuEntry& entry) {
    // An entry that is not an object, or has no "accelerator" member, keeps an empty accelerator.
    const json::object* object = option.if_object();
    const json::value* accelerator =
        object != nullptr ? object->if_contains("accelerator") : nullptr;
    if (accelerator == nullptr)
        return;
    if (const json::string* text = accelerator->if_string())
        entry.accelerator = std::string(*text);
    else
        HLOG_WARN("HWebBrowser::accelerator::INVALID:", entry.id, ":",
                  json::serialize(*accelerator));
}

} // namespace

std::vector<HMenuBarEntry> readMenuBar(const json::array& menuBar) {
    std::vector<HMenuBarEntry> entries;
    for (const json::value& value : menuBar) {
        const HJson view(value);
        HMenuBarEntry entry;
        // One menu without id or text rejects the whole bar, before anything has been built.
        if (!view.getString("id", entry.id) || !view.getString("text", entry.text))
            throw std::invalid_argument("a menu of the bar without id or text");
        HLOG_INFO("HWebBrowser::createMenu::", entry.id, entry.text);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<HMenuEntry> readMenuEntries(const json::array& options) {
    std::vector<HMenuEntry> entries;
    for (const json::value& value : options) {
        const HJson view(value);
        std::string type;
        HMenuEntry entry;
        // Type and id may stay empty: an empty type ends up in the unknown-type throw, and an
        // empty id is later logged by add and maps nothing.
        view.getString("type", type);
        view.getString("id", entry.id);
        const bool hasText = view.getString("text", entry.text);
        HLOG_INFO("HWebBrowser::updateOption::", entry.id, ":", entry.text);
        // Only a separator may lack text.
        if (type == "separator") {
            entry.type = HMenuEntry::Type::Separator;
        } else if (!hasText) {
            throw std::invalid_argument("a menu entry without text");
        } else if (type == "action") {
            entry.type = HMenuEntry::Type::Action;
            view.getBool("disabled", entry.disabled);
            // entry.selected gets a value only when "selected" is read, so an absent member leaves
            // it empty rather than false.
            if (bool selected = false; view.getBool("selected", selected))
                entry.selected = selected;
            readAccelerator(value, entry);
        } else if (type == "menu" || type == "child") {
            entry.type = HMenuEntry::Type::Submenu;
        } else {
            throw std::invalid_argument("a menu entry of no known type");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void HMenuTable::clear() {
    std::lock_guard lock(mutex);
    nodes.clear();
    menuIds.clear();
    itemIds.clear();
}

void HMenuTable::addMenu(const std::string& id, const std::string& text, HMenuHandle menu,
                         HMenuHandle parent) {
    add(Kind::Menu, id, text, menu, parent);
}

void HMenuTable::addItem(const std::string& id, const std::string& text, HMenuHandle item,
                         HMenuHandle parent) {
    add(Kind::Item, id, text, item, parent);
}

void HMenuTable::add(Kind kind, const std::string& id, const std::string& text, HMenuHandle handle,
                     HMenuHandle parent) {
    // Returns before taking the lock, so an id-less object is not in the tree either.
    if (id.empty()) {
        HLOG_WARN("HWebBrowser::addMapping::",
                  kind == Kind::Menu ? "menuMappings" : "childMappings", ":", text, ":MISSING ID");
        return;
    }
    std::lock_guard lock(mutex);
    // The toolkit may give a freed object's address to a new one: nothing left from the old
    // object may claim the new one.
    forget(handle);
    auto& ids = idsOf(kind);
    // Takeover: with "save" on handle A, adding "save" on B clears A's id and maps "save" to B; A
    // stays in the tree, and forgetting A later leaves B's mapping alone.
    if (const auto taken = ids.find(id); taken != ids.end())
        nodes.at(taken->second).id.clear();
    ids[id] = handle;
    nodes[handle] = Node{kind, id, parent};
}

void HMenuTable::forgetBelow(HMenuHandle menu) {
    std::lock_guard lock(mutex);
    forgetChildren(menu);
}

// Children go first, and recursion is as deep as the menu tree.
void HMenuTable::forget(HMenuHandle handle) {
    const auto node = nodes.find(handle);
    if (node == nodes.end())
        return;
    forgetChildren(handle);
    // An id already taken over by another object is not erased from the map.
    if (!node->second.id.empty())
        idsOf(node->second.kind).erase(node->second.id);
    nodes.erase(node);
}

void HMenuTable::forgetChildren(HMenuHandle parent) {
    // Handles are gathered first because forget erases from nodes, which would break this loop.
    std::vector<HMenuHandle> children;
    for (const auto& [handle, node] : nodes)
        if (node.parent == parent)
            children.push_back(handle);
    for (const HMenuHandle child : children)
        forget(child);
}

std::map<std::string, HMenuHandle>& HMenuTable::idsOf(Kind kind) {
    return kind == Kind::Menu ? menuIds : itemIds;
}

HMenuHandle HMenuTable::findMenu(const std::string& id) const {
    std::lock_guard lock(mutex);
    const auto found = menuIds.find(id);
    if (found == menuIds.end()) {
        HLOG_WARN("HWebBrowser::getMenuValue::", id);
        // 0 is also the bar's handle, which no id ever maps to.
        return 0;
    }
    return found->second;
}

bool HMenuTable::findItemId(HMenuHandle item, std::string& id) const {
    std::lock_guard lock(mutex);
    const auto found = nodes.find(item);
    // A node whose id was taken over counts as having none.
    if (found == nodes.end() || found->second.kind != Kind::Item || found->second.id.empty()) {
        HLOG_ERROR("HWebBrowser::getChildId:", id, "NOT FOUND");
        return false;
    }
    id = found->second.id;
    return true;
}

void replaceMenuBar(HGuiMenus& menus, HMenuTable& table, const json::array& menuBar) {
    const std::vector<HMenuBarEntry> entries = readMenuBar(menuBar);
    // The old mappings go before the native bar is destroyed, so no id keeps naming a destroyed
    // menu.
    table.clear();
    menus.removeBar();
    // An empty list leaves the window without a bar.
    if (entries.empty()) {
        HLOG_WARN("HWebBrowser::createMenuBar::EMPTY MENU");
        return;
    }
    menus.addBar();
    for (const HMenuBarEntry& entry : entries)
        table.addMenu(entry.id, entry.text, menus.addBarMenu(entry.text), HMenuTable::bar);
}

void refillMenu(HGuiMenus& menus, HMenuTable& table, HMenuHandle menu, const json::array& options) {
    const std::vector<HMenuEntry> entries = readMenuEntries(options);
    // Forgotten before clearMenu destroys the submenus, so the table never holds a handle of an
    // object that is already gone.
    table.forgetBelow(menu);
    menus.clearMenu(menu);
    for (const HMenuEntry& entry : entries) {
        switch (entry.type) {
        case HMenuEntry::Type::Submenu:
            table.addMenu(entry.id, entry.text, menus.addSubmenu(menu, entry.text), menu);
            break;
        case HMenuEntry::Type::Action:
            table.addItem(entry.id, entry.text, menus.addAction(menu, entry), menu);
            break;
        case HMenuEntry::Type::Separator:
            menus.addSeparator(menu);
            break;
        }
    }
}
