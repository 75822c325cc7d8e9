#pragma once

#include <boost/json/array.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Identifies a native menu or menu item: the address of the toolkit object. Only compared.
using HMenuHandle = std::uint64_t;

// A top-level menu of the page's "menuBar" list.
struct HMenuBarEntry {
    std::string id;
    std::string text;
};

// An entry of the page's "options" list of one menu.
struct HMenuEntry {
    enum class Type { Submenu, Action, Separator };
    Type type = Type::Action;
    std::string id;
    std::string text;
    // Actions only: a disabled item is shown greyed and reports nothing.
    bool disabled = false;
    // Actions only: when given, a check item, checked when true.
    std::optional<bool> selected;
};

// The entries that can be built, in order; the others are logged and left out.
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

// The toolkit's side of the menus, driven by the functions below on the UI thread.
class HMenuToolkit {
public:
    virtual ~HMenuToolkit() = default;
    // Removes the menu bar with everything in it.
    virtual void removeBar() = 0;
    // Shows a new, empty menu bar.
    virtual void addBar() = 0;
    // Appends a titled, empty menu to the bar and answers the menu.
    virtual HMenuHandle addBarMenu(const std::string& text) = 0;
    // Destroys every item of the menu, with their submenus.
    virtual void clearMenu(HMenuHandle menu) = 0;
    // Appends an item with an empty submenu and answers the submenu.
    virtual HMenuHandle addSubmenu(HMenuHandle menu, const std::string& text) = 0;
    virtual HMenuHandle addAction(HMenuHandle menu, const HMenuEntry& entry) = 0;
    virtual void addSeparator(HMenuHandle menu) = 0;
};

// Replaces the bar by the page's empty top-level menus.
void replaceMenuBar(HMenuToolkit& toolkit, HMenuTable& table, const boost::json::array& menuBar);
// Empties one menu and fills it with the page's entries.
void refillMenu(HMenuToolkit& toolkit, HMenuTable& table, HMenuHandle menu,
                const boost::json::array& options);
