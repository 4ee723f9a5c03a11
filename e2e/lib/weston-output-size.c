/* A weston module for the Wayland tests: every output reports the physical size given in
 * TARVO_OUTPUT_MM ("<width>x<height>" in millimetres, "0x0" for none), as monitors, virtual
 * displays and remote desktops variously do. Clients read it when they bind the output, so it is
 * set before any client connects and again whenever the heads change. */
#include <libweston/libweston.h>
#include <stdio.h>
#include <stdlib.h>

static int mm_width, mm_height;
static struct wl_listener heads_changed;

static void apply(struct weston_compositor *compositor) {
  struct weston_head *head;
  wl_list_for_each(head, &compositor->head_list, compositor_link) {
    head->mm_width = mm_width;
    head->mm_height = mm_height;
  }
}

static void on_heads_changed(struct wl_listener *listener, void *data) {
  (void)listener;
  apply(data);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  const char *size = getenv("TARVO_OUTPUT_MM");
  if (size == NULL || sscanf(size, "%dx%d", &mm_width, &mm_height) != 2 || mm_width < 0 || mm_height < 0) {
    weston_log("weston-output-size: TARVO_OUTPUT_MM must be <width>x<height> in mm\n");
    return -1;
  }
  apply(compositor);
  heads_changed.notify = on_heads_changed;
  weston_compositor_add_heads_changed_listener(compositor, &heads_changed);
  return 0;
}
