// The moving part of the benchmark's desktop, in one xcb window that covers
// the top of the screen: a 192x144 striped box moving at 30 Hz and two
// 128x64 time patches at the top left, each drawn with one PutImage.
//
// A patch is 8x4 cells of 16 pixels, black for 1 and white for 0, read row
// by row from the top left: the wall clock in milliseconds modulo 2^24
// (24 bits, most significant first) and a CRC-8 (polynomial 0x07) of its
// three bytes. The first patch is redrawn at 100 Hz: its distinct values
// seen per second are the viewer's frame rate. The second changes at random
// instants 150-350 ms apart: its value when first seen gives the latency.
//
//   cc -O2 -o workload workload.c -lxcb   (DISPLAY names the desktop)

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

enum { PATCH_W = 128, PATCH_H = 64, CELL = 16, BOX_W = 192, BOX_H = 144 };
enum { WIN_W = 1920, WIN_H = 300, BOX_Y = 120 };

static uint32_t wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)(ts.tv_nsec / 1000000);
  return (uint32_t)(ms & 0xffffffu);
}

static uint64_t mono_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)(ts.tv_nsec / 1000);
}

static uint8_t crc8(const uint8_t* bytes, int n) {
  uint8_t crc = 0;
  for (int i = 0; i < n; i++) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; b++) crc = (uint8_t)((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// One patch's pixels, 32-bit BGRX as a 24-bit depth ZPixmap expects.
static void fill_patch(uint32_t* pixels, uint32_t value) {
  uint8_t bytes[3] = {(uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
  uint32_t word = (value << 8) | crc8(bytes, 3);
  for (int y = 0; y < PATCH_H; y++) {
    for (int x = 0; x < PATCH_W; x++) {
      int bit = (y / CELL) * (PATCH_W / CELL) + x / CELL;
      int on = (word >> (31 - bit)) & 1;
      pixels[y * PATCH_W + x] = on ? 0x000000u : 0xffffffu;
    }
  }
}

static void put_patch(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint32_t* pixels,
                      int x, uint32_t value) {
  fill_patch(pixels, value);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, PATCH_W, PATCH_H, (int16_t)x, 0, 0, 24,
                PATCH_W * PATCH_H * 4, (const uint8_t*)pixels);
}

static void fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint32_t colour, int x,
                 int y, int width, int height) {
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
  xcb_rectangle_t r = {(int16_t)x, (int16_t)y, (uint16_t)width, (uint16_t)height};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

// Stripes of four colours, 12 pixels wide.
static void draw_box(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int x) {
  static const uint32_t colours[4] = {0xd03030, 0x30a040, 0x3050d0, 0xe0c020};
  for (int s = 0; s < BOX_W / 12; s++) fill(c, w, gc, colours[s % 4], x + s * 12, BOX_Y, 12, BOX_H);
}

int main(void) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(NULL, &screen_number);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "workload: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; i++) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  if (screen->root_depth != 24) {
    fprintf(stderr, "workload: needs a 24-bit display\n");
    return 1;
  }

  // Override-redirect: no frame from the window manager, exactly at 0,0.
  xcb_window_t w = xcb_generate_id(c);
  uint32_t values[2] = {0x808080, 1};
  xcb_create_window(c, 24, w, screen->root, 0, 0, WIN_W, WIN_H, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t black = 0;
  xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND, &black);
  xcb_flush(c);

  static uint32_t fast[PATCH_W * PATCH_H];
  static uint32_t slow[PATCH_W * PATCH_H];
  srand((unsigned)mono_us());
  uint64_t start = mono_us();
  uint64_t next_fast = start, next_box = start, next_slow = start;
  int box_x = 300, box_dx = 8, box_prev = -1;

  for (;;) {
    uint64_t now = mono_us();
    if (now >= next_slow) {
      put_patch(c, w, gc, slow, PATCH_W, wall_ms());
      next_slow = now + 150000u + (uint64_t)(rand() % 200001);
    }
    if (now >= next_fast) {
      put_patch(c, w, gc, fast, 0, wall_ms());
      next_fast += 10000u;
      if (next_fast < now) next_fast = now + 10000u;
    }
    if (now >= next_box) {
      if (box_prev >= 0) fill(c, w, gc, 0x808080, box_prev, BOX_Y, BOX_W, BOX_H);
      draw_box(c, w, gc, box_x);
      box_prev = box_x;
      box_x += box_dx;
      if (box_x < 300 || box_x + BOX_W > WIN_W - 40) box_dx = -box_dx;
      next_box += 33333u;
      if (next_box < now) next_box = now + 33333u;
    }
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return 0;
    xcb_generic_event_t* e;
    while ((e = xcb_poll_for_event(c))) free(e);

    uint64_t wake = next_fast < next_box ? next_fast : next_box;
    if (next_slow < wake) wake = next_slow;
    now = mono_us();
    if (wake > now) {
      struct timespec ts = {(time_t)((wake - now) / 1000000u),
                            (long)((wake - now) % 1000000u) * 1000};
      nanosleep(&ts, NULL);
    }
  }
}
