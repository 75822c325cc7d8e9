#pragma once

#include "_core/gui/HGuiMenus.h"

#include <boost/json/array.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A top-level menu of the page's "menuBar" list.
struct HMenuBarEntry {
    std::string id;
    std::string text;
};

// Every entry, in order, of a list as appService's table lets it through: each entry an object
// with the members that its kind needs, of their kinds ("accelerator" aside, which is logged and
// left out when it is not text). An entry without the members its kind needs throws.
std::vector<HMenuBarEntry> readMenuBar(const boost::json::array& menuBar);
std::vector<HMenuEntry> readMenuEntries(const boost::json::array& options);

// Which native menus and action items the page's ids name, and the tree they form. A refilled
// menu loses everything below it, submenus of submenus included: their native objects are gone,
// so none of their ids may reach them any more. Every operation is safe from any thread.
class HMenuTable {
public:
    // The parent of the top-level menus.
    static constexpr HMenuHandle bar = 0;

    void clear();
    // Maps `id` to a new menu, or a new action item, below `parent`; a later object of the same
    // id takes the id over. An empty id is logged and maps nothing.
    void addMenu(const std::string& id, const std::string& text, HMenuHandle menu,
                 HMenuHandle parent);
    void addItem(const std::string& id, const std::string& text, HMenuHandle item,
                 HMenuHandle parent);
    // Forgets every menu and item below `menu`; the menu itself stays.
    void forgetBelow(HMenuHandle menu);
    // The menu of `id`, or 0 (logged) when there is none.
    HMenuHandle findMenu(const std::string& id) const;
    // The id of an action item; false (logged) when it has none.
    bool findItemId(HMenuHandle item, std::string& id) const;

private:
    enum class Kind { Menu, Item };
    struct Node {
        Kind kind;
        // Empty once a later object took the id over: the node stays for the tree.
        std::string id;
        HMenuHandle parent;
    };

    void add(Kind kind, const std::string& id, const std::string& text, HMenuHandle handle,
             HMenuHandle parent);
    void forget(HMenuHandle handle);
    void forgetChildren(HMenuHandle parent);
    std::map<std::string, HMenuHandle>& idsOf(Kind kind);

    mutable std::mutex mutex;
    std::map<HMenuHandle, Node> nodes;
    std::map<std::string, HMenuHandle> menuIds;
    std::map<std::string, HMenuHandle> itemIds;
};

// Replaces the bar by the page's empty top-level menus. Entries are read before anything changes.
void replaceMenuBar(HGuiMenus& menus, HMenuTable& table, const boost::json::array& menuBar);
// Empties one menu and fills it with the page's entries, read before anything changes.
void refillMenu(HGuiMenus& menus, HMenuTable& table, HMenuHandle menu,
                const boost::json::array& options);
