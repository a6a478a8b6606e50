/*
 * Draws one prepared plot through cairo, into an encoded PNG, SVG or PDF held in a string or into
 * the pixels of an Image. The entry points make a surface and pass it to draw(), which builds a
 * Painter for that one call and then checks cairo's status. The Painter maps data coordinates to
 * pixels, culls what falls outside the plot area and paints back to front. A caller that draws its
 * own dots calls paintBackground first and paintOverlay last, on the same image; the vector
 * formats and paintImage take everything in one pass.
 */
#include "host/render/CairoPainter.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor {

namespace {

// A cairo surface is reference counted: this drops one reference, and a context still drawing on
// the surface keeps it alive. Creation calls return an error object rather than null, which is why
// failures are looked for with check() and not by testing the pointer.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Cairo calls report no errors themselves. The first failure sticks to the context or surface and
// turns later calls into no-ops, so one check after a run of drawing is enough.
void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cannot draw the ") + what + ": " + cairo_status_to_string(status));
}

// What a drawing holds: the whole picture, or one of the layers that quor's
// own dots go between.
enum class Layer { All, Background, Overlay };

// Splits 0xRRGGBB into channels from 0 to 1: 0xff7f0e gives 255/255 = 1, 127/255 = 0.498 and
// 14/255 = 0.055.
Rgb rgbOf(std::uint32_t hex) noexcept {
    return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Data to pixels in long double, whose range holds any difference of two
// doubles, so extreme coordinates stay ordered and finite until culled.
struct Mapping {
    long double left, top, width, height, xmin, xspan, ymax, yspan;

    // The bounds are widened before they are subtracted, since xmax - xmin in double could
    // overflow to infinity. Both spans must be nonzero, as x() and y() divide by them.
    explicit Mapping(const PlotArea& a)
        : left(a.left),
          top(a.top),
          width(a.width),
          height(a.height),
          xmin(a.bounds.xmin),
          xspan(static_cast<long double>(a.bounds.xmax) - a.bounds.xmin),
          ymax(a.bounds.ymax),
          yspan(static_cast<long double>(a.bounds.ymax) - a.bounds.ymin) {}
    // With left 50, width 400 and bounds 0 to 10, the value 2.5 lands at 50 + 0.25 * 400 = 150.
    long double x(double v) const noexcept { return left + (v - xmin) / xspan * width; }
    // Pixel rows grow downwards, so the value is measured from ymax: the largest value lands on
    // the top edge.
    long double y(double v) const noexcept { return top + (ymax - v) / yspan * height; }
};

// The edges count as inside. A NaN coordinate fails the comparisons, so holds() turns it away.
struct Box {
    long double x0, y0, x1, y1;
    bool holds(long double x, long double y) const noexcept { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Cuts the segment a-b to the box (Liang-Barsky); false when none of it is inside.
bool clipSegment(const Box& box, long double& ax, long double& ay, long double& bx, long double& by) {
    // The segment is a + t * (b - a) with t from 0 to 1, and t0 to t1 is the part still inside. In
    // a box from 0 to 10, the segment (-5,5) to (5,5) meets the left edge at t = -5 / -10 = 0.5,
    // so a moves to (0,5) and b stays.
    const long double dx = bx - ax, dy = by - ay;
    long double t0 = 0, t1 = 1;
    // One entry per edge, in the order left, right, top, bottom: p is the speed towards that
    // edge's outer side, q the distance from a to the edge, negative when a lies beyond it.
    const long double p[4] = {-dx, dx, -dy, dy};
    const long double q[4] = {ax - box.x0, box.x1 - ax, ay - box.y0, box.y1 - ay};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge, the segment is wholly on one side of it, and dividing by p would
        // be meaningless.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const long double r = q[i] / p[i];
        // A negative p means the line comes in across this edge and can only raise t0; a positive
        // one means it goes out and can only lower t1. Coming in after having gone out means the
        // segment misses the box.
        if (p[i] < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    // Both new ends are computed from the old start, which the next two lines overwrite.
    const long double sx = ax, sy = ay;
    ax = sx + t0 * dx;
    ay = sy + t0 * dy;
    bx = sx + t1 * dx;
    by = sy + t1 * dy;
    return true;
}

// Cairo wants UTF-8 and stops drawing at anything else: invalid bytes
// (a file name in another encoding) become '?'.
std::string validUtf8(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the length of the sequence; 0 marks a stray continuation byte or an
        // impossible lead.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // The length test has to come first, because the checks below read the following bytes
        // only while ok holds. 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4
        // lie past U+10FFFF.
        bool ok = len > 0 && i + len <= n && !(c == 0xc0 || c == 0xc1 || c > 0xf4);
        for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xc0) == 0x80;
        // Rejects overlong three-byte forms and the surrogates U+D800 to U+DFFF; the next line
        // does the same for overlong four-byte forms and values above U+10FFFF.
        if (ok && len == 3) ok = !(c == 0xe0 && s[i + 1] < 0xa0) && !(c == 0xed && s[i + 1] >= 0xa0);
        if (ok && len == 4) ok = !(c == 0xf0 && s[i + 1] < 0x90) && !(c == 0xf4 && s[i + 1] >= 0x90);
        // Control characters are valid UTF-8 but are replaced as well, so a line break or a NUL in
        // a label never reaches cairo.
        if (ok && c >= 0x20 && c != 0x7f) {
            out.append(text, i, len);
            i += len;
        } else {
            out.push_back('?');
            // After a bad byte the scan moves on by just one, so good text behind it survives: the
            // bytes 'a', 0xe9, 'b' become "a?b".
            i += ok ? len : 1;
        }
    }
    return out;
}

std::string numberText(double v, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

enum class Align { Left, Centre, Right };

// Draws in the current source colour with y as the baseline, so callers set the colour first.
// Alignment goes by the advance width, which counts trailing spaces, and not by the inked extent.
void text(cairo_t* cr, const std::string& s, double x, double y, Align align) {
    const std::string t = validUtf8(s);
    cairo_text_extents_t e;
    cairo_text_extents(cr, t.c_str(), &e);
    const double dx = align == Align::Left ? 0 : align == Align::Centre ? e.x_advance / 2 : e.x_advance;
    cairo_move_to(cr, x - dx, y);
    cairo_show_text(cr, t.c_str());
}

// Measures the cleaned text, the same string that text() draws, so that layouts stepping by this
// width match what is on the page.
double textWidth(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, validUtf8(s).c_str(), &e);
    return e.x_advance;
}

// Borrows the context, the picture, the ticks and the colour steps, so the drawing it was built
// from must outlive it. It owns just the dot patterns.
class Painter {
public:
    Painter(cairo_t* cr, const PictureDrawing& drawing)
        : cr_(cr),
          p_(*drawing.picture),
          layout_(drawing.layout),
          area_(drawing.area),
          map_(area_),
          steps_(drawing.steps),
          xTicks_(drawing.xTicks),
          yTicks_(drawing.yTicks) {
        // Weighted brightness of the background decides the text and axis greys: white gives 1 and
        // dark ink, a grey of 0.2 gives 0.2 and light ink.
        const Rgb& bg = p_.style.background;
        const bool dark = 0.2126 * bg.r + 0.7152 * bg.g + 0.0722 * bg.b < 0.5;
        ink_ = dark ? Rgb{0.85, 0.85, 0.85} : Rgb{0.25, 0.25, 0.25};
        faint_ = dark ? Rgb{0.45, 0.45, 0.45} : Rgb{0.72, 0.72, 0.72};
    }
    ~Painter() {
        for (cairo_pattern_t* pattern : dotSources_)
            if (pattern != nullptr) cairo_pattern_destroy(pattern);
    }
    // A copy would destroy the same cached patterns a second time.
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Background is the fill, axes and key; Overlay is the lines and legend; All is both, with the
    // dots above the lines and below the text.
    void paint(Layer layer) {
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, layout_.font);
        // An overlay must not fill the surface, or it would wipe out the background and dots
        // already in the image.
        if (layer != Layer::Overlay) {
            setColour(cr_, p_.style.background);
            cairo_paint(cr_);
            axes();
        }
        const std::vector<PlotSeries>& series = p_.data->series;
        if (p_.style.lines && layer != Layer::Background) {
            // The save and restore pair confines the clip to the lines; otherwise the legend above
            // the plot area would be cut away.
            cairo_save(cr_);
            clipToArea();
            for (std::size_t s = 0; s < series.size(); ++s) polyline(series[s], s);
            cairo_restore(cr_);
        }
        if (layer == Layer::All)
            for (std::size_t s = 0; s < series.size(); ++s) points(series[s], s);
        if (layer != Layer::Background) legendLines();
        if (layer != Layer::Overlay) key();
    }

private:
    bool coloured() const { return colouredDots(*p_.data); }

    // Which colour a dot has: a step of the colour map, or a series colour
    // after the steps.
    std::size_t dotColour(const PlotPoint& point, std::size_t series) const {
        return dotColourIndex(*p_.data, p_.colourRange, point, series);
    }

    Rgb colourOf(std::size_t dot) const {
        // Indices 0 to 1024 are colour steps, so 1025 is the first series colour: 1025 - 1024 - 1
        // = 0.
        if (dot > kColourSteps) return rgbOf(kSeriesColours[dot - kColourSteps - 1]);
        return steps_[dot];
    }

    Rgb pointColour(const PlotPoint& point, std::size_t series) const { return colourOf(dotColour(point, series)); }

    // One source per dot colour, made when first needed: thousands of dots
    // then share a few patterns instead of each making and dropping one,
    // which cairo does through a pool shared by every thread.
    void setDotColour(std::size_t dot) {
        // A reference into the cache, so that the pattern made below is kept for later dots of
        // this colour.
        cairo_pattern_t*& pattern = dotSources_[dot];
        if (pattern == nullptr) {
            const Rgb c = colourOf(dot);
            pattern = cairo_pattern_create_rgb(c.r, c.g, c.b);
        }
        // The context takes a reference of its own; the one in dotSources_ stays until the
        // destructor drops it.
        cairo_set_source(cr_, pattern);
    }

    void axes() {
        // Never thinner than one pixel, so the frame stays visible at small scales.
        cairo_set_line_width(cr_, std::max(1.0, layout_.scale));
        setColour(cr_, faint_);
        cairo_rectangle(cr_, area_.left, area_.top, area_.width, area_.height);
        cairo_stroke(cr_);
        const double tick = 5 * layout_.scale, gap = 4 * layout_.scale;
        for (const AxisTick& t : xTicks_) {
            const double x = static_cast<double>(map_.x(t.value));
            const double y = area_.top + area_.height;
            setColour(cr_, faint_);
            cairo_move_to(cr_, x, y);
            cairo_line_to(cr_, x, y + tick);
            cairo_stroke(cr_);
            setColour(cr_, ink_);
            // The y given is a baseline, so a whole font size is added to keep the label's top
            // below the tick.
            text(cr_, t.label, x, y + tick + gap + layout_.font, Align::Centre);
        }
        for (const AxisTick& t : yTicks_) {
            const double y = static_cast<double>(map_.y(t.value));
            setColour(cr_, faint_);
            cairo_move_to(cr_, area_.left, y);
            cairo_line_to(cr_, area_.left - tick, y);
            cairo_stroke(cr_);
            setColour(cr_, ink_);
            // Lowering the baseline by about a third of the font size centres the digits on the
            // tick.
            text(cr_, t.label, area_.left - tick - gap, y + layout_.font * 0.35, Align::Right);
        }
        setColour(cr_, ink_);
        text(cr_, p_.data->xLabel, area_.left + area_.width / 2, area_.top + area_.height + layout_.bottom - gap,
             Align::Centre);
        cairo_save(cr_);
        // Moving the origin to the label's centre before turning it lets text() centre at (0, 0),
        // and the quarter turn makes the label read upwards.
        cairo_translate(cr_, gap + layout_.font, area_.top + area_.height / 2);
        cairo_rotate(cr_, -std::numbers::pi / 2);
        text(cr_, p_.data->yLabel, 0, 0, Align::Centre);
        cairo_restore(cr_);
    }

    // A positive margin widens the plot area on all sides; a negative one shrinks it.
    Box cullBox(double margin) const {
        return {area_.left - margin, area_.top - margin, area_.left + area_.width + margin,
                area_.top + area_.height + margin};
    }

    // All segments go into one path with a single stroke at the end, so the translucent colour
    // does not darken where segments meet or cross.
    void polyline(const PlotSeries& series, std::size_t index) {
        const double width = std::max(1.0, layout_.scale);
        cairo_set_line_width(cr_, width);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        // In the Series view the colour depends on the series index alone, so an empty point is
        // enough to look it up.
        if (p_.data->view == PlotView::Series)
            setColour(cr_, pointColour({}, index), 0.7);
        else
            setColour(cr_, ink_, 0.35);
        // The margin puts the cut ends of lines outside the clip, where their caps cannot be seen.
        const Box box = cullBox(2 * width);
        bool open = false;  // a path is running to the previous point
        for (std::size_t i = 1; i < series.points.size(); ++i) {
            const PlotPoint &a = series.points[i - 1], &b = series.points[i];
            // The flag belongs to the later point and says whether a line leads to it from its
            // predecessor.
            if (!b.joined) {
                open = false;
                continue;
            }
            // Converted to double only after clipping, so far-off points do not hand cairo huge
            // coordinates.
            long double ax = map_.x(a.x), ay = map_.y(a.y), bx = map_.x(b.x), by = map_.y(b.y);
            const bool aInside = box.holds(ax, ay), bInside = box.holds(bx, by);
            if (!(aInside && bInside) && !clipSegment(box, ax, ay, bx, by)) {
                open = false;
                continue;
            }
            // A new start is needed after a gap, or when a lay outside and was moved to the box's
            // edge. If A and C are inside and B is outside, A's line runs to the edge, and a fresh
            // one runs from the edge to C.
            if (!open || !aInside) cairo_move_to(cr_, static_cast<double>(ax), static_cast<double>(ay));
            cairo_line_to(cr_, static_cast<double>(bx), static_cast<double>(by));
            // When b was cut off, the path stops at the box's edge and the next segment cannot
            // continue from it.
            open = bInside;
        }
        cairo_stroke(cr_);
    }

    void clipToArea() {
        cairo_rectangle(cr_, area_.left, area_.top, area_.width, area_.height);
        cairo_clip(cr_);
    }

    // Dots are drawn one colour at a time, lowest colour value first (so a
    // higher value lies on top), each colour's dots in member order as one
    // filled path: a few fills for thousands of dots, where cairo would do
    // the work of a fill, clip copies included, for each. A colour whose dots
    // all lie well inside the plot area is drawn without a clip, which gives
    // the same pixels; only one that reaches the area's edge is clipped.
    void points(const PlotSeries& series, std::size_t index) {
        const double radius = p_.style.pointSize / 2;
        // The outer box keeps dots whose centre is outside the plot area but whose rim may reach
        // in. The inner one holds centres far enough from the edge that the whole dot, smoothed
        // rim included, stays within.
        const Box box = cullBox(radius + 1), inside = cullBox(-(radius + 2));
        struct Dot {
            std::uint32_t colour;
            double x, y;
        };
        std::vector<Dot> dots;
        dots.reserve(series.points.size());
        for (const PlotPoint& point : series.points) {
            const long double x = map_.x(point.x), y = map_.y(point.y);
            if (!box.holds(x, y)) continue;
            dots.push_back(
                {static_cast<std::uint32_t>(dotColour(point, index)), static_cast<double>(x), static_cast<double>(y)});
        }
        // The sort must be stable: it keeps member order within a colour.
        std::stable_sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) { return a.colour < b.colour; });
        for (std::size_t i = 0; i < dots.size();) {
            // Dots i up to end, end excluded, form one run of equal colour.
            std::size_t end = i;
            bool edge = false;
            for (; end < dots.size() && dots[end].colour == dots[i].colour; ++end) {
                edge = edge || !inside.holds(dots[end].x, dots[end].y);
                // Without a new sub-path, cairo would join the previous circle to this one with a
                // straight line.
                cairo_new_sub_path(cr_);
                cairo_arc(cr_, dots[end].x, dots[end].y, radius, 0, 2 * std::numbers::pi);
            }
            if (edge) {
                cairo_save(cr_);
                // Clipping uses up the current path, so the circles gathered above must be dropped
                // first, or they would become part of the clip. They are added again once the clip
                // is set.
                cairo_new_path(cr_);
                clipToArea();
                for (std::size_t k = i; k < end; ++k) {
                    cairo_new_sub_path(cr_);
                    cairo_arc(cr_, dots[k].x, dots[k].y, radius, 0, 2 * std::numbers::pi);
                }
            }
            setDotColour(dots[i].colour);
            cairo_fill(cr_);
            if (edge) cairo_restore(cr_);
            i = end;
        }
    }

    void legendLines() {
        const double x = area_.left, lineHeight = layout_.font * 1.35;
        // These are baselines: at font size 10 the lines sit at 16, 29.5 and 43.
        double y = layout_.font * 1.6;
        setColour(cr_, ink_);
        for (const std::string& line : p_.legend) {
            text(cr_, line, x, y, Align::Left);
            y += lineHeight;
        }
    }

    // The colour bar or the series' names.
    void key() {
        const double right = area_.left + area_.width;
        const double baseline = layout_.font * 1.6;
        if (coloured())
            colourBar(right, baseline);
        else if (p_.data->view == PlotView::Series)
            seriesKey(right, baseline);
    }

    void colourBar(double right, double baseline) {
        // At scale 1 in an area 400 wide, the bar is min(150, 140) = 140 wide.
        const double barWidth = std::min(150 * layout_.scale, area_.width * 0.35);
        const double barHeight = layout_.font * 0.8;
        const double left = right - barWidth, top = baseline - barHeight * 0.9;
        cairo_pattern_t* gradient = cairo_pattern_create_linear(left, 0, right, 0);
        const auto& samples = p_.style.colours->samples;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Rgb c = rgbOf(samples[i]);
            // Spreads the samples evenly along the bar: five of them sit at 0, 0.25, 0.5, 0.75 and
            // 1.
            cairo_pattern_add_color_stop_rgb(gradient, static_cast<double>(i) / (samples.size() - 1), c.r, c.g, c.b);
        }
        cairo_rectangle(cr_, left, top, barWidth, barHeight);
        cairo_set_source(cr_, gradient);
        cairo_fill(cr_);
        // The context still holds its own reference to the gradient as its source.
        cairo_pattern_destroy(gradient);
        setColour(cr_, ink_);
        text(cr_, p_.data->colourLabel, left - layout_.font * 0.6, baseline, Align::Right);
        const PlotRange& r = p_.colourRange;
        // Without a range the bar and its label stand alone, with no numbers at the ends.
        if (r.empty()) return;
        const double below = baseline + layout_.font * 1.35;
        text(cr_, numberText(r.min, 3), left, below, Align::Left);
        text(cr_, numberText(r.max, 3), right, below, Align::Right);
    }

    // Lays the key out from the right edge leftwards, with x as the right end of the space still
    // free.
    void seriesKey(double right, double baseline) {
        const std::vector<PlotSeries>& series = p_.data->series;
        constexpr std::size_t kShown = 6;
        double x = right;
        setColour(cr_, ink_);
        // At most six names are shown: nine series give "+3" at the far right.
        if (series.size() > kShown) {
            const std::string more = "+" + std::to_string(series.size() - kShown);
            text(cr_, more, x, baseline, Align::Right);
            x -= textWidth(cr_, more) + layout_.font;
        }
        const double dot = layout_.font * 0.35;
        // Counts down so that the names, placed from right to left, read in series order from left
        // to right.
        for (std::size_t i = std::min(series.size(), kShown); i-- > 0;) {
            setColour(cr_, ink_);
            text(cr_, series[i].name, x, baseline, Align::Right);
            // Puts the dot's centre 1.8 radii left of the name, which leaves a gap of 0.8 radius
            // between them.
            x -= textWidth(cr_, series[i].name) + dot * 1.8;
            setColour(cr_, pointColour({}, i));
            cairo_new_sub_path(cr_);
            cairo_arc(cr_, x, baseline - layout_.font * 0.35, dot, 0, 2 * std::numbers::pi);
            cairo_fill(cr_);
            x -= dot + layout_.font;
        }
    }

    cairo_t* cr_;
    const Picture& p_;
    PictureLayout layout_;
    PlotArea area_;
    // Must stay declared after area_: members are initialised in declaration order, and the
    // mapping is built from area_.
    Mapping map_;
    std::span<const Rgb, kColourSteps + 1> steps_;
    std::span<const AxisTick> xTicks_, yTicks_;
    Rgb ink_, faint_;
    // Null marks a colour whose pattern has not been made yet.
    std::array<cairo_pattern_t*, kDotColours> dotSources_{};
};

void draw(cairo_surface_t* surface, const PictureDrawing& drawing, Layer layer = Layer::All) {
    if (drawing.picture->data == nullptr) throw std::logic_error("a picture needs plot data");
    Context cr(cairo_create(surface));
    // The Painter is gone at the end of this statement, and the context at the end of the
    // function, so callers can finish or read the surface afterwards.
    Painter(cr.get(), drawing).paint(layer);
    check(cairo_status(cr.get()), "picture");
}

// A cairo surface over the pixels of an image, which it draws into in place.
Surface surfaceOver(Image& image) {
    // Cairo writes through a bare pointer, so the pixel vector must match the stated size exactly.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw std::logic_error("an image of another size than its pixels");
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width) != 4 * image.width)
        throw std::logic_error("cairo wants padded rows");
    // The surface does not own the pixels: the image must outlive it, and the vector must not be
    // resized meanwhile.
    Surface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                                        CAIRO_FORMAT_ARGB32, image.width, image.height,
                                                        4 * image.width));
    check(cairo_surface_status(surface.get()), "image");
    return surface;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

Surface imageSurface(const PictureDrawing& drawing) {
    const RenderStyle& style = drawing.picture->style;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, style.width, style.height));
    check(cairo_surface_status(surface.get()), "image");
    draw(surface.get(), drawing);
    // Completes any pending drawing before the pixels are read directly.
    cairo_surface_flush(surface.get());
    return surface;
}

// SOURCE_DATE_EPOCH as an ISO 8601 date in UTC, or "" when it is not set
// or not a whole number of seconds.
std::string sourceDate() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return {};
    long long seconds = 0;
    const char* end = epoch + std::strlen(epoch);
    // The number must run to the end of the text, so "12x" is refused, as is a negative one;
    // "86400" gives "1970-01-02T00:00:00Z".
    if (std::from_chars(epoch, end, seconds).ptr != end || seconds < 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// cairo numbers the surfaces of a process in one sequence, so the ids of an
// SVG's groups ("surface7") tell how many pictures the process drew before.
// Numbers them from 1 in the order they first appear in the file instead,
// references ("#surface7") included.
void renumberSurfaces(std::string& svg) {
    static constexpr std::string_view kName = "surface";
    std::vector<std::pair<std::string, std::string>> seen;  // cairo's number, the file's
    std::string out;
    out.reserve(svg.size());
    std::size_t from = 0;
    for (std::size_t at; (at = svg.find(kName, from)) != std::string::npos;) {
        std::size_t end = at + kName.size();
        while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
        // Only a number right after the word, with a quote or '#' right before it, makes an id;
        // the same word elsewhere in the file is copied unchanged.
        const bool id = at > 0 && (svg[at - 1] == '"' || svg[at - 1] == '#') && end > at + kName.size();
        out.append(svg, from, end - from);
        if (id) {
            const std::string number = svg.substr(at + kName.size(), end - at - kName.size());
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == number; });
            // Numbers 7, 9, 7 in the file become 1, 2, 1: a repeated one finds its earlier entry,
            // so references still match their groups.
            if (it == seen.end()) it = seen.insert(seen.end(), {number, std::to_string(seen.size() + 1)});
            // The old number was copied along with the text before it, so it is trimmed off before
            // the new one is added.
            out.resize(out.size() - number.size());
            out += it->second;
        }
        from = end;
    }
    out.append(svg, from, std::string::npos);
    svg = std::move(out);
}

}  // namespace

std::string paintPicture(const PictureDrawing& drawing, PictureFormat format) {
    // Declared before the surfaces so that it outlives them: cairo writes into it through
    // appendBytes.
    std::string bytes;
    const double w = drawing.picture->style.width, h = drawing.picture->style.height;
    switch (format) {
        case PictureFormat::Png: {
            Surface surface = imageSurface(drawing);
            check(cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes), "PNG file");
            break;
        }
        case PictureFormat::Svg:
        case PictureFormat::Pdf: {
            Surface surface(format == PictureFormat::Svg
                                ? cairo_svg_surface_create_for_stream(appendBytes, &bytes, w, h)
                                : cairo_pdf_surface_create_for_stream(appendBytes, &bytes, w, h));
            check(cairo_surface_status(surface.get()), format == PictureFormat::Svg ? "SVG file" : "PDF file");
            if (format == PictureFormat::Pdf) {
                cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "quor");
                // The same frame gives the same bytes: a creation date only
                // from SOURCE_DATE_EPOCH, as reproducible builds set it; an
                // empty date is left out.
                cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                               sourceDate().c_str());
            } else {  // the picture's size in pixels, as --width and --height give it, not in points
                cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
            }
            draw(surface.get(), drawing);
            // Finishing writes the rest of the file into bytes, so both the status check and the
            // renumbering must come after it.
            cairo_surface_finish(surface.get());
            check(cairo_surface_status(surface.get()), format == PictureFormat::Svg ? "SVG file" : "PDF file");
            if (format == PictureFormat::Svg) renumberSurfaces(bytes);
            break;
        }
        case PictureFormat::Gif:
            throw std::logic_error("a GIF is written frame by frame by GifWriter");
    }
    return bytes;
}

void paintBackground(const PictureDrawing& drawing, Image& out) {
    out.width = drawing.picture->style.width;
    out.height = drawing.picture->style.height;
    // Sized before the surface is laid over it. Old contents do not matter, since the opaque
    // background fill covers all pixels.
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    Surface surface = surfaceOver(out);
    draw(surface.get(), drawing, Layer::Background);
    cairo_surface_flush(surface.get());
}

void paintOverlay(const PictureDrawing& drawing, Image& onto) {
    if (onto.width != drawing.picture->style.width || onto.height != drawing.picture->style.height)
        throw std::logic_error("an overlay onto an image of another size");
    // With neither lines nor legend the overlay has nothing to draw, so the image is left as it
    // is.
    if (!drawing.picture->style.lines && drawing.picture->legend.empty()) return;
    Surface surface = surfaceOver(onto);
    draw(surface.get(), drawing, Layer::Overlay);
    cairo_surface_flush(surface.get());
}

std::string pngOf(const Image& image) {
    std::string bytes;
    Surface surface = surfaceOver(const_cast<Image&>(image));  // only read: cairo writes no pixel here
    check(cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes), "PNG file");
    return bytes;
}

Image paintImage(const PictureDrawing& drawing) {
    Surface surface = imageSurface(drawing);
    Image image;
    image.width = drawing.picture->style.width;
    image.height = drawing.picture->style.height;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // Copies row by row, because cairo's stride may be longer than a row of pixels while Image
        // packs its rows tightly.
        std::copy(row, row + image.width, image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width);
    }
    return image;
}

}  // namespace quor
