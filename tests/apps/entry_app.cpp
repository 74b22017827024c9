// A small GTK 3 application for the real-desktop tests: a window "Plain" with an ordinary entry and
// a window "Password" with a password entry. It reports on stdout, one line each:
//   ready                       both windows are shown
//   focus <name>                the window of that entry has the keyboard focus
//   text <name> <hex> <us>      the entry's content as hex of its UTF-8, and a monotonic time in µs
//   cleared <name>              a "clear" command is done
// and takes commands on stdin: "focus <name>", "clear <name>", "quit".

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
struct Field {
    const char* name;
    GtkWidget* window;
    GtkWidget* entry;
};
Field fields[2] = {{"plain", nullptr, nullptr}, {"password", nullptr, nullptr}};

void report(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer data) {
    const auto* field = static_cast<const Field*>(data);
    const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
    std::string hex;
    for (const char* p = text; *p; ++p) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*p));
        hex += pair;
    }
    if (hex.empty()) hex = "-";
    report(std::string("text ") + field->name + " " + hex + " " + std::to_string(g_get_monotonic_time()));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    report(std::string("focus ") + static_cast<const Field*>(data)->name);
    return FALSE;
}

Field* field_named(const char* name) {
    for (auto& field : fields)
        if (std::strcmp(field.name, name) == 0) return &field;
    return nullptr;
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
    if ((condition & (G_IO_HUP | G_IO_ERR)) && !(condition & G_IO_IN)) {
        gtk_main_quit();
        return FALSE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    g_strchomp(line);
    char verb[16] = {};
    char name[16] = {};
    if (std::sscanf(line, "%15s %15s", verb, name) >= 1) {
        Field* field = field_named(name);
        if (std::strcmp(verb, "quit") == 0) gtk_main_quit();
        else if (field && std::strcmp(verb, "focus") == 0) {
            gtk_window_present_with_time(GTK_WINDOW(field->window), GDK_CURRENT_TIME);
            gtk_widget_grab_focus(field->entry);
        } else if (field && std::strcmp(verb, "clear") == 0) {
            gtk_entry_set_text(GTK_ENTRY(field->entry), "");
            // An entry that was empty already reports no change: say the command is done.
            report(std::string("cleared ") + field->name);
        }
    }
    g_free(line);
    return TRUE;
}

void make_window(Field& field, const char* title, int x, bool password) {
    field.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(field.window), title);
    gtk_window_set_default_size(GTK_WINDOW(field.window), 400, 80);
    gtk_window_move(GTK_WINDOW(field.window), x, 100);
    // Only the tests' "focus" command moves the focus: a window manager that focuses windows as they
    // map could otherwise take it away from the entry a test has just focused.
    gtk_window_set_focus_on_map(GTK_WINDOW(field.window), FALSE);
    field.entry = gtk_entry_new();
    if (password) {
        gtk_entry_set_visibility(GTK_ENTRY(field.entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(field.entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    gtk_container_add(GTK_CONTAINER(field.window), field.entry);
    g_signal_connect(field.entry, "changed", G_CALLBACK(on_changed), &field);
    g_signal_connect(field.window, "focus-in-event", G_CALLBACK(on_focus_in), &field);
    g_signal_connect(field.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(field.window);
}
}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    make_window(fields[0], "Plain", 50, false);
    make_window(fields[1], "Password", 550, true);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
    report("ready");
    gtk_main();
    return 0;
}
