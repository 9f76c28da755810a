// The anchor of the start-up benchmark: one GTK window with one WebKit web
// view loading the given address, trusting the given certificate for its host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_window URL HOST CERT.pem\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_get_default();
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(ctx, cert, argv[2]);
        g_object_unref(cert);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
