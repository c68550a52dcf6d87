// bench-bare-webview: the floor the host is measured against. A GTK window
// with a WebKitGTK web view and nothing else, on default settings. Loads the
// URL given, or a small inline page, and prints when it first painted and
// when the page finished loading (in the host's words, so the benchmarks
// read both the same way).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace {
bool committed = false, painted = false;
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_COMMITTED) committed = true;
                     if (e == WEBKIT_LOAD_FINISHED) std::printf("[Host] page loaded\n");
                   }),
                   nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) {
                           if (committed && !painted) {
                             painted = true;
                             std::printf("[Host] first paint\n");
                           }
                           return FALSE;
                         }),
                         nullptr);
  if (argc > 1)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
                              "<body><h1>bare web view</h1></body></html>",
                              "http://localhost/");
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  return 0;
}
