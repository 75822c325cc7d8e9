// Test helper for an X display: a screenshot, the close request that a window manager sends
// when the user closes a window, and the widgets of the display's programs as assistive
// technologies see them (AT-SPI, on the accessibility bus of the session bus in
// DBUS_SESSION_BUS_ADDRESS), found by their roles and names.
//   xhelper shot FILE.png            the whole screen
//   xhelper close WINDOW_ID
//   xhelper widgets                  one line a widget: its role, "name" and states, indented
//   xhelper choose NAME...           runs the action of the widget found by the path of names
//                                    (each a descendant of the one before), as a click does

#include <X11/Xlib.h>
#include <atspi/atspi-constants.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds the ICCCM WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, the program then
// deciding how to answer. Base 0 in strtoul takes decimal or 0x-prefixed ids. Gives 1 when no
// display opens or XSendEvent reports failure.
int close(const char* id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(id, nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // XFlush pushes the queued event out before the connection closes.
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}

// One widget on the accessibility bus: the connection name of its program and its object path.
struct Widget {
    std::string bus;
    std::string path;
};

// Sync calls to the programs' widgets, each answered within 5 s.
class Accessibility {
public:
    // The accessibility bus is a separate bus whose address the session bus's org.a11y.Bus service
    // gives out. Connecting as a message bus connection registers with it, so calls can be routed
    // to each program's connection name. On any failure bus stays null, which operator bool
    // reports, and the cause goes to stderr.
    Accessibility() {
        GError* error = nullptr;
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (session == nullptr) {
            fail("no session bus", error);
            return;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(session);
        if (reply == nullptr) {
            fail("no accessibility bus", error);
            return;
        }
        const char* address = nullptr;
        // &s borrows the address from reply, so reply is released only after the connection is
        // made.
        g_variant_get(reply, "(&s)", &address);
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_variant_unref(reply);
        if (bus == nullptr)
            fail("cannot connect to the accessibility bus", error);
    }
    ~Accessibility() {
        if (bus != nullptr)
            g_object_unref(bus);
    }
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    explicit operator bool() const { return bus != nullptr; }

    // The registry's root object is the desktop; its children are the programs.
    static Widget desktop() {
        return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    }

    std::vector<Widget> children(const Widget& widget) const {
        std::vector<Widget> found;
        // Each child comes back as a connection name and an object path; a failed call gives no
        // children.
        GVariant* reply = call(widget, "Accessible", "GetChildren", nullptr, "(a(so))");
        if (reply == nullptr)
            return found;
        GVariantIter* iterator = nullptr;
        g_variant_get(reply, "(a(so))", &iterator);
        const char* name = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(iterator, "(&s&o)", &name, &path))
            found.push_back({name, path});
        g_variant_iter_free(iterator);
        g_variant_unref(reply);
        return found;
    }

    std::string name(const Widget& widget) const {
        // Name is a D-Bus property, so it is read through Properties.Get; a failed call or a value
        // that is not a string gives "".
        GVariant* reply = g_dbus_connection_call_sync(
            bus, widget.bus.c_str(), widget.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr)
            return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                               ? g_variant_get_string(value, nullptr)
                               : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    std::string role(const Widget& widget) const { return text(widget, "GetRoleName"); }

    bool has(const Widget& widget, AtspiStateType state) const {
        GVariant* reply = call(widget, "Accessible", "GetState", nullptr, "(au)");
        if (reply == nullptr)
            return false;
        GVariantIter* iterator = nullptr;
        g_variant_get(reply, "(au)", &iterator);
        // GetState returns the state set as 32-bit words, the first holding states 0 to 31; only
        // two words are read, and a state numbered 35 is bit 3 of the second word.
        std::uint64_t states = 0;
        guint32 word = 0;
        for (int index = 0; index < 2 && g_variant_iter_next(iterator, "u", &word); ++index)
            states |= static_cast<std::uint64_t>(word) << (32 * index);
        g_variant_iter_free(iterator);
        g_variant_unref(reply);
        return (states >> state & 1) != 0;
    }

    // Whether the widget offers the interface ("Action"): asked before its methods, which the
    // toolkit answers with a critical warning in the program's output when it does not.
    bool offers(const Widget& widget, const char* interface) const {
        GVariant* reply = call(widget, "Accessible", "GetInterfaces", nullptr, "(as)");
        if (reply == nullptr)
            return false;
        const std::string wanted = std::string("org.a11y.atspi.") + interface;
        GVariantIter* iterator = nullptr;
        g_variant_get(reply, "(as)", &iterator);
        bool found = false;
        const char* name = nullptr;
        while (g_variant_iter_next(iterator, "&s", &name))
            found = found || wanted == name;
        g_variant_iter_free(iterator);
        g_variant_unref(reply);
        return found;
    }

    // The shortcut of a menu item's first action ("<Primary>n"), or "".
    std::string shortcut(const Widget& widget) const {
        if (!offers(widget, "Action"))
            return {};
        GVariant* reply = call(widget, "Action", "GetKeyBinding", g_variant_new("(i)", 0), "(s)");
        if (reply == nullptr)
            return {};
        const char* binding = nullptr;
        g_variant_get(reply, "(&s)", &binding);
        // GTK writes "mnemonic;path;accelerator".
        std::string text = binding;
        g_variant_unref(reply);
        // For "n;<Alt>f;<Primary>n" the part after the last ';' is "<Primary>n"; a binding without
        // ';' is kept whole.
        const auto last = text.rfind(';');
        return last == std::string::npos ? text : text.substr(last + 1);
    }

    // Runs action 0; true only when the call succeeds and the program reports the action done.
    bool act(const Widget& widget) const {
        if (!offers(widget, "Action"))
            return false;
        GVariant* reply = call(widget, "Action", "DoAction", g_variant_new("(i)", 0), "(b)");
        if (reply == nullptr)
            return false;
        gboolean done = FALSE;
        g_variant_get(reply, "(b)", &done);
        g_variant_unref(reply);
        return done == TRUE;
    }

    // The first widget, depth first from `from`, that `matches`; the page's own content (the web
    // view's document) is not searched.
    template <typename Match>
    std::optional<Widget> find(const Widget& from, const Match& matches, int depth = 0) const {
        // Each child is matched before its own subtree is searched, so the first hit in
        // depth-first order wins; a web document can itself match though its content is not
        // entered, and the search stops 32 levels down.
        for (const Widget& child : children(from)) {
            if (matches(child))
                return child;
            if (depth < 32 && role(child) != "document web")
                if (auto found = find(child, matches, depth + 1))
                    return found;
        }
        return std::nullopt;
    }

    void print(const Widget& widget, int depth) const {
        // Two spaces per level, so a depth-1 widget's line starts with two spaces, as
        // Widgets::inside expects.
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += role(widget) + " \"" + name(widget) + "\"";
        if (has(widget, ATSPI_STATE_CHECKED))
            line += " checked";
        if (!has(widget, ATSPI_STATE_SENSITIVE))
            line += " insensitive";
        if (const std::string keys = shortcut(widget); !keys.empty())
            line += " shortcut " + keys;
        std::printf("%s\n", line.c_str());
        if (depth < 32 && role(widget) != "document web")
            for (const Widget& child : children(widget))
                print(child, depth + 1);
    }

private:
    // g_clear_error frees the error and accepts null, so the GError can be passed as the failed
    // call left it.
    static void fail(const char* what, GError* error) {
        std::fprintf(stderr, "xhelper: %s: %s\n", what, error != nullptr ? error->message : "");
        g_clear_error(&error);
    }

    GVariant* call(const Widget& widget, const char* interface, const char* method,
                   GVariant* parameters, const char* replyType) const {
        const std::string name = std::string("org.a11y.atspi.") + interface;
        // Errors are dropped: a failed call, a timeout after 5000 ms, or a reply not of replyType
        // all give null, which callers treat as no answer.
        return g_dbus_connection_call_sync(
            bus, widget.bus.c_str(), widget.path.c_str(), name.c_str(), method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    std::string text(const Widget& widget, const char* method) const {
        GVariant* reply = call(widget, "Accessible", method, nullptr, "(s)");
        if (reply == nullptr)
            return {};
        const char* value = nullptr;
        g_variant_get(reply, "(&s)", &value);
        // The string borrowed with &s is copied before the reply that owns it is freed.
        std::string copy = value;
        g_variant_unref(reply);
        return copy;
    }

    GDBusConnection* bus = nullptr;
};

// Captures the whole root window; GDK must be initialized first, which main does.
int shot(const char* file) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    if (pixbuf == nullptr)
        return 1;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
    if (!saved)
        std::fprintf(stderr, "xhelper: %s\n", error->message);
    g_clear_error(&error);
    g_object_unref(pixbuf);
    return saved ? 0 : 1;
}

int widgets() {
    const Accessibility widgets;
    if (!widgets)
        return 1;
    // Each child of the desktop is a program, printed at depth 0 with its widgets nested below.
    for (const Widget& program : widgets.children(Accessibility::desktop()))
        widgets.print(program, 0);
    return 0;
}

int choose(const std::vector<std::string>& names) {
    const Accessibility widgets;
    if (!widgets)
        return 1;
    std::optional<Widget> at = Accessibility::desktop();
    for (const std::string& name : names) {
        // Each name is searched below the previous match at any depth, starting from the desktop,
        // so the path need not list every level.
        at = widgets.find(*at, [&](const Widget& widget) { return widgets.name(widget) == name; });
        if (!at) {
            std::fprintf(stderr, "xhelper: no widget \"%s\"\n", name.c_str());
            return 1;
        }
    }
    // Only the widget matched by the last name is acted on.
    return widgets.act(*at) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 covers a missing or wrong command and a display that GDK cannot open; the
    // commands themselves give 1 on failure.
    if (argc < 2 || !gdk_init_check(&argc, &argv))
        return 2;
    const std::string command = argv[1];
    if (command == "shot" && argc == 3)
        return shot(argv[2]);
    if (command == "close" && argc == 3)
        return close(argv[2]);
    if (command == "widgets" && argc == 2)
        return widgets();
    if (command == "choose" && argc >= 3)
        return choose(std::vector<std::string>(argv + 2, argv + argc));
    return 2;
}
