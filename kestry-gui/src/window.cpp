#include "window.h"

#include "app/app.h"
#include "app/desktop_theme.h"
#include "app/images.h"
#include "app/redraw.h"
#include "app/text_glyphs.h"
#include "app/zoom.h"
#include "runner/command_line.h"
#include "runner/gui_version.h"
#include "screens/screens.h"
#include "screens/ui_style.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace kestry {
namespace {

constexpr int WINDOW_WIDTH = 1180;
constexpr int WINDOW_HEIGHT = 840;
constexpr int MIN_WINDOW_WIDTH = 900;
constexpr int MIN_WINDOW_HEIGHT = 620;

void report_glfw_error(int code, const char* description) {
  std::fprintf(stderr, "kestry-gui: %s (GLFW error %d)\n", description, code);
}

std::optional<TextureHandle> upload_texture(std::string_view, const RgbaImage& image) {
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return std::nullopt;
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D,
               0,
               GL_RGBA,
               static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height),
               0,
               GL_RGBA,
               GL_UNSIGNED_BYTE,
               image.pixels.data());
  return TextureHandle{id, image.width, image.height};
}

void set_icon(GLFWwindow* window) {
  // A picture that does not decode leaves the window without an icon; nothing is said.
  auto icon = decode_png_rgba(icon_png());
  if (!icon) return;
  GLFWimage image{
      static_cast<int>(icon->width), static_cast<int>(icon->height), icon->pixels.data()};
  glfwSetWindowIcon(window, 1, &image);
}

// Where the window's drop callback leaves the first dropped item for the next frame's tick.
App* drop_target = nullptr;

void take_drop(GLFWwindow*, int count, const char** paths) {
  if (drop_target == nullptr || count < 1 || paths[0] == nullptr) return;
  drop_target->dropped_item = std::filesystem::path(paths[0]);
}

float content_scale(GLFWwindow* window) {
  float x = 1.0F;
  float y = 1.0F;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0.0F ? x : 1.0F;
}

// The sizes a frame was laid out with: the size of a point, the bands measured from the frame
// before, and the window's.
struct LayoutSizes {
  float pixels_per_point = 0.0F;
  float top_bar = 0.0F;
  float result_strip = 0.0F;
  float start_bar = 0.0F;
  int width = 0;
  int height = 0;

  friend bool operator==(const LayoutSizes&, const LayoutSizes&) = default;
};

LayoutSizes layout_sizes(GLFWwindow* window, const UiState& ui) {
  LayoutSizes sizes{
      ui.pixels_per_point, ui.top_bar_height, ui.result_strip_height, ui.start_bar_height};
  glfwGetFramebufferSize(window, &sizes.width, &sizes.height);
  return sizes;
}

// The look follows the theme in force and the zoom; fonts are rebuilt only when the size of a
// point changes or a CJK character turns up in the App's texts. `settling`: a zoom step has
// changed every size, and frames are owed until two in a row are laid out alike.
struct Look {
  std::optional<Theme> theme;
  float pixels_per_point = 0.0F;
  CjkCharacters cjk;
  bool settling = false;
  std::optional<LayoutSizes> last_sizes;
};

void refresh_look(GLFWwindow* window, const App& app, float zoom, Look& look, UiState& ui) {
  const float pixels_per_point = content_scale(window) * zoom;
  const bool new_characters = look.cjk.note_app(app);
  if (pixels_per_point != look.pixels_per_point || new_characters) {
    ui.fonts = load_fonts(*ImGui::GetIO().Fonts, pixels_per_point, look.cjk.characters());
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ui.pixels_per_point = pixels_per_point;
    ui.top_bar_height = 0.0F;
    ui.result_strip_height = 0.0F;
  }
  if (pixels_per_point != look.pixels_per_point || look.theme != app.effective_theme) {
    apply_style(ImGui::GetStyle(), app.effective_theme, pixels_per_point);
    look.theme = app.effective_theme;
    look.pixels_per_point = pixels_per_point;
  }
}

// Ctrl with plus or minus zooms the whole window; Ctrl with 0 returns to the normal size.
float zoom_from_keys(float zoom) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl) return zoom;
  if (ImGui::IsKeyPressed(GLFW_KEY_EQUAL) || ImGui::IsKeyPressed(GLFW_KEY_KP_ADD)) {
    return zoom_in(zoom);
  }
  if (ImGui::IsKeyPressed(GLFW_KEY_MINUS) || ImGui::IsKeyPressed(GLFW_KEY_KP_SUBTRACT)) {
    return zoom_out(zoom);
  }
  if (ImGui::IsKeyPressed(GLFW_KEY_0) || ImGui::IsKeyPressed(GLFW_KEY_KP_0)) return 1.0F;
  return zoom;
}

// Whether this frame took input: a move, a press or a release, a turn of the wheel, a key or a
// character. What the input changes (a click on a card opens its job) shows only in the frame
// after, and the frames owed to an event run out when the event is read late: a release that
// arrives while the frames owed to its press are drawn, or a press and its release read in one
// wait, whose release the toolkit sees a frame later. So a frame that took input is owed one
// more; a frame without any owes nothing.
bool frame_took_input() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDelta.x != 0.0F || io.MouseDelta.y != 0.0F) return true;
  if (io.MouseWheel != 0.0F || io.MouseWheelH != 0.0F) return true;
  if (!io.InputQueueCharacters.empty()) return true;
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
    if (io.MouseClicked[button] || io.MouseReleased[button]) return true;
  }
  for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
    const bool pressed = io.KeysDown[key] && io.KeysDownDuration[key] == 0.0F;
    const bool released = !io.KeysDown[key] && io.KeysDownDurationPrev[key] >= 0.0F;
    if (pressed || released) return true;
  }
  return false;
}

// Layouts made for one frame before the one shown: a band that changed height moves what lies
// below or beside it in the next layout, and a zoom step changes every size.
constexpr int MOST_LAYOUTS_PER_FRAME = 3;

void draw_frame(GLFWwindow* window, App& app, UiState& ui, Look& look, float& zoom) {
  frame_tick(app);
  // A frame whose bands measured new heights placed its buttons where the next frame will not
  // have them. Shown, it lets a click aimed at a button land where the button has just left, so
  // it is laid out again first. The input it took (a click, a key) is not taken again: the
  // toolkit counts a press only in the frame it arrives in.
  for (int layout = 1;; ++layout) {
    refresh_look(window, app, zoom, look, ui);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (layout == 1 && frame_took_input()) ui.redraw->request_redraw();
    ui.layout_moved = false;
    if (const float zoomed = zoom_from_keys(zoom); zoomed != zoom) {
      zoom = zoomed;
      ui.layout_moved = true;
      look.settling = true;
      look.last_sizes.reset();
      ui.redraw->request_redraw();
    }
    draw_screens(app, ui);
    ImGui::Render();
    if (!ui.layout_moved || layout == MOST_LAYOUTS_PER_FRAME) break;
  }
  // A modal question darkens the screen behind it over a sixth of a second of frames. Frames
  // drawn in a quick run after the event that opened it would leave it hardly darkened until the
  // next event, so frames are owed until the darkening is whole.
  if (ImGui::GetTopMostPopupModal() != nullptr && ImGui::GetCurrentContext()->DimBgRatio < 1.0F) {
    ui.redraw->request_redraw();
  }
  // A zoom step rebuilds the fonts and measures every band afresh, which can take more frames
  // than one: the frame shown last, with nothing more to wake the window, must be one whose
  // layout held.
  if (look.settling) {
    const LayoutSizes sizes = layout_sizes(window, ui);
    if (!ui.layout_moved && look.last_sizes == sizes) {
      look.settling = false;
    } else {
      ui.redraw->request_redraw();
    }
    look.last_sizes = sizes;
  }

  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(clear.x, clear.y, clear.z, 1.0F);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

void wait_for_events(const RedrawSchedule::Step& step) {
  if (!step.until) {
    glfwWaitEvents();
    return;
  }
  const auto left = *step.until - RedrawSchedule::Clock::now();
  glfwWaitEventsTimeout(std::max(0.0, std::chrono::duration<double>(left).count()));
}

}  // namespace

int run_window() {
  glfwSetErrorCallback(report_glfw_error);
  if (glfwInit() == GLFW_FALSE) {
    // Started over ssh or from a console, where the error above names only the missing
    // display: the two ways on.
    std::fputs(
        "kestry-gui: the window needs a desktop with a display, and found none. Start "
        "kestry-gui on a desktop (a session with a display), or do the jobs with the "
        "command-line programs beside it: kestry for the photos (kestry --help), mesh-ortho "
        "for an orthomosaic and objmerge to combine mesh tiles (each with --help).\n",
        stderr);
    return EXIT_FAILURE;
  }

  const std::string app_id(GUI_APP_ID);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_id.c_str());
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(
      WINDOW_WIDTH, WINDOW_HEIGHT, opening_window_title().c_str(), nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return EXIT_FAILURE;
  }
  const float scale = content_scale(window);
  glfwSetWindowSizeLimits(window,
                          static_cast<int>(MIN_WINDOW_WIDTH * scale),
                          static_cast<int>(MIN_WINDOW_HEIGHT * scale),
                          GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  set_icon(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // The App keeps its own settings; the toolkit writes no files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // A blinking caret would need a frame every half second while nothing happens.
  io.ConfigInputTextCursorBlink = false;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  RedrawSchedule redraw([] { glfwPostEmptyEvent(); }, [] { return RedrawSchedule::Clock::now(); });
  // The System theme follows the desktop: read off this thread, and each change draws a frame.
  // The desktop's change signal is made here, on the main thread, which lives as long as the
  // process: a monitor it starts is stopped by the kernel when this thread ends.
  std::optional<DesktopThemeWatcher> desktop_theme;
  desktop_theme.emplace(DesktopThemeReader(process_environment(), run_desktop_command),
                        [&redraw] { redraw.request_redraw(); },
                        desktop_change_signal(process_environment()));
  AppServices services{process_environment(), {}, upload_texture};
  services.system_theme = [&desktop_theme] {
    return desktop_theme ? desktop_theme->current() : std::nullopt;
  };
  services.redraw = [&redraw] { redraw.request_redraw(); };
  services.redraw_after = [&redraw](std::chrono::milliseconds delay) {
    redraw.request_redraw_after(delay);
  };
  services.set_window_title = [window](const std::string& title) {
    glfwSetWindowTitle(window, title.c_str());
  };
  services.program_folder = running_program_folder();
  App app = make_app(std::move(services));
  drop_target = &app;
  glfwSetDropCallback(window, take_drop);
  UiState ui;
  ui.redraw = &redraw;
  Look look;
  float zoom = 1.0F;

  for (;;) {
    const RedrawSchedule::Step step = redraw.next();
    if (!step.draw) {
      wait_for_events(step);
      redraw.woke();
      continue;
    }
    glfwPollEvents();
    if (glfwWindowShouldClose(window) == GLFW_TRUE) {
      if (may_close(app)) break;
      glfwSetWindowShouldClose(window, GLFW_FALSE);
    }
    draw_frame(window, app, ui, look, zoom);
  }

  glfwSetDropCallback(window, nullptr);
  drop_target = nullptr;
  const bool run_active = on_exit(app);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (run_active) {
    // The run's worker has been asked to stop but may still be working, or a judgement of a
    // folder or a code is still being made: end here, before static objects they may use are
    // destroyed under them. The desktop's monitor is stopped and
    // reaped first, as the destructors would have done.
    desktop_theme.reset();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  return EXIT_SUCCESS;
}

}  // namespace kestry
