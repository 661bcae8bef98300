// The program's icon on the window and its dialogs.
#include "desktop/gtk/window_icon.h"

#include <cstddef>

namespace sizemole::desktop::gtk {

namespace {

struct IconImage {
  const unsigned char* png;
  size_t size;
};

// kIconImages: the icon as PNGs of 32 to 128 px, from scripts/gen_icon.py.
#include "window_icons.inc"

// The caller owns the reference it gets and must unref it; null means the bytes gave no image.
GdkPixbuf* decode(const unsigned char* png, size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, png, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so without a reference of our own the unref below would
    // free it before it is returned.
    if (image != nullptr) g_object_ref(image);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

void setWindowIcon(GtkWindow* window, std::string_view png16) {
  GList* images = nullptr;
  if (!png16.empty()) {
    if (GdkPixbuf* image =
            decode(reinterpret_cast<const unsigned char*>(png16.data()), png16.size())) {
      images = g_list_append(images, image);
    }
  }
  // An image that does not decode is skipped, and the others are still offered.
  for (const IconImage& icon : kIconImages) {
    if (GdkPixbuf* image = decode(icon.png, icon.size)) images = g_list_append(images, image);
  }
  // With nothing decoded, the icons already set stay as they are.
  if (images == nullptr) return;
  gtk_window_set_default_icon_list(images);
  gtk_window_set_icon_list(window, images);
  // GTK holds its own references by now, so both the list and ours are released.
  g_list_free_full(images, g_object_unref);
}

}  // namespace sizemole::desktop::gtk
