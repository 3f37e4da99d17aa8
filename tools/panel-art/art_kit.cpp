// Drawing kit for the front-panel artwork (see art_kit.h). Surfaces are drawn at one
// pixel per panel unit; the per-pixel parts write straight into image-surface memory.
#include "art_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kvart {

namespace {

const double PI = 3.14159265358979323846;

// NaN fails both comparisons and passes through unchanged; infinities are pinned to 0 or 1.
double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Three box passes approximate a Gaussian; edges are clamped so the plate's borders
// do not darken.
void boxBlur1(std::vector<double>& v, int n, int stride, int offset, int rad,
              std::vector<double>& tmp) {
    // One line of a larger array is blurred in place: a row with stride 1 and offset y * W, or a
    // column with stride W and offset x. A radius below 1 leaves it untouched, and n must be at
    // least 1.
    if (rad < 1) return;
    // Results go to scratch because the sliding sum still needs the unblurred values behind it.
    // The caller passes tmp in so one allocation serves many lines.
    tmp.resize(n);
    const double inv = 1.0 / (2 * rad + 1);
    for (int pass = 0; pass < 3; ++pass) {
        double acc = 0;
        // The first window is summed in full, and each later one is made by adding the entering
        // sample and dropping the leaving one, so the cost does not grow with the radius. With rad
        // 1 and values 3, 0, 0, 0 the sum starts at 3 + 3 + 0 = 6, then goes to 3 and 0, and one
        // pass gives 2, 1, 0, 0.
        for (int k = -rad; k <= rad; ++k) acc += v[offset + std::clamp(k, 0, n - 1) * stride];
        for (int i = 0; i < n; ++i) {
            tmp[i] = acc * inv;
            const int add = std::min(i + rad + 1, n - 1);
            const int sub = std::max(i - rad, 0);
            acc += v[offset + add * stride] - v[offset + sub * stride];
        }
        for (int i = 0; i < n; ++i) v[offset + i * stride] = tmp[i];
    }
}

// Shifts to mean 0 and scales to standard deviation 1. Blurring shrinks the spread of noise by an
// amount that depends on the radius; after this step the weights in metalPlate are standard
// deviations of brightness whatever the radius. A constant input becomes zeros instead of dividing
// by zero.
void normalise(std::vector<double>& v) {
    double m = 0, q = 0;
    for (double x : v) m += x;
    m /= v.size();
    for (double x : v) q += (x - m) * (x - m);
    const double sd = std::sqrt(q / v.size());
    for (double& x : v) x = sd > 0 ? (x - m) / sd : 0;
}

// Only builds the path; the caller fills or strokes it. Cairo joins the four corner arcs with
// straight sides, and the new sub-path stops it from drawing a line from an earlier current point.
// Keep r at or below half the shorter side, or the arcs overlap.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 1.5 * PI);
    cairo_close_path(cr);
}

// Split UTF-8 into one string per code point, for letter-spaced text.
std::vector<std::string> glyphs(const char* s) {
    std::vector<std::string> out;
    // The lead byte gives the sequence length: 0xC2 0xB1, for example, is taken as one two-byte
    // string. The inner loop also stops at the terminator, so a truncated sequence is not read
    // past its end, and at least one byte is consumed per turn.
    for (const unsigned char* p = (const unsigned char*)s; *p;) {
        int n = 1;
        if (*p >= 0xF0) n = 4;
        else if (*p >= 0xE0) n = 3;
        else if (*p >= 0xC0) n = 2;
        std::string g;
        for (int i = 0; i < n && p[i]; ++i) g.push_back((char)p[i]);
        p += g.size();
        out.push_back(g);
    }
    return out;
}

// Changes the context's font state and leaves it changed, so the callers wrap it in cairo_save and
// cairo_restore. Measuring and drawing must both go through it, or the widths will not match the
// glyphs.
void setFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    // Unhinted outlines with grey antialiasing: the result does not depend on the
    // desktop's font settings.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
}

struct V3 {
    double x, y, z;
};
// The vector must not have zero length. The callers in this kit pass a fixed positive z, which
// guarantees that.
V3 norm(V3 v) {
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One key light from the upper left and in front, shared by every shaded part so the
// highlights agree with the plate's sheen and the shadows' offset.
const V3 LIGHT = norm({-0.32, -0.78, 0.62});
// Halfway vector between the light and a viewer straight ahead at (0, 0, 1); its dot product with
// a normal, raised to a power, gives the highlights. Image y grows downwards, so the light's
// negative y means above. LIGHT must be defined first, as this is computed from it at start-up.
const V3 HALF = norm({LIGHT.x, LIGHT.y, LIGHT.z + 1.0});

}  // namespace

// SplitMix64: the state advances by a fixed odd step and the output is a scrambled copy of it. The
// same seed therefore gives the same sequence, and so the same artwork.
uint64_t Rng::next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The result can be
// 0 but never reaches 1.
double Rng::uni() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
double Rng::sym() { return 2.0 * uni() - 1.0; }
// Four uniforms sum to mean 2 and variance 4/12 = 1/3, so subtracting 2 and multiplying by the
// square root of 3 gives mean 0 and variance 1. Values stay within about ±3.46, so no rare outlier
// makes a glaring pixel. One call uses four draws.
double Rng::gauss() { return (uni() + uni() + uni() + uni() - 2.0) * 1.7320508075688772; }

// Angles run clockwise from straight up, as on a dial: 0 is above the centre and 90 to its right.
// This differs from cairo's own angles, which start at the right.
void polar(double cx, double cy, double r, double deg, double* x, double* y) {
    const double a = deg * PI / 180.0;
    *x = cx + r * std::sin(a);
    *y = cy - r * std::cos(a);
}

// Overwrites the whole surface, which must have 32-bit pixels. Noise is drawn from rng in a fixed
// order, the four fields first and then one value per pixel, so adding or moving a draw changes
// the plate for a given seed.
void metalPlate(cairo_surface_t* img, Rng& rng, Rgb tint) {
    const int W = cairo_image_surface_get_width(img);
    const int H = cairo_image_surface_get_height(img);
    const size_t N = (size_t)W * H;
    std::vector<double> tmp;

    // Short streaks: white noise smeared along the brushing direction.
    std::vector<double> shortS(N);
    for (double& v : shortS) v = rng.gauss();
    // Rows are blurred separately, so the noise smears sideways but stays uncorrelated from one
    // row to the next. Radius 9 averages 19 pixels per pass; the long streaks below use 181.
    for (int y = 0; y < H; ++y) boxBlur1(shortS, W, 1, y * W, 9, tmp);
    normalise(shortS);

    // Long streaks: the slower variation a belt leaves over a whole stroke.
    std::vector<double> longS(N);
    for (double& v : longS) v = rng.gauss();
    for (int y = 0; y < H; ++y) boxBlur1(longS, W, 1, y * W, 90, tmp);
    normalise(longS);

    // Line-to-line tone: the fine hairlines that make brushed metal read as brushed.
    std::vector<double> row(H);
    for (double& v : row) v = rng.gauss();

    // A faint mottle across rows so the plate is not perfectly uniform.
    std::vector<double> mottle(N);
    for (double& v : mottle) v = rng.gauss();
    for (int y = 0; y < H; ++y) boxBlur1(mottle, W, 1, y * W, 60, tmp);
    // This second blur, down the columns, makes patches rather than streaks. It is narrower than
    // the one along the rows, so the patches stay stretched along the grain.
    for (int x = 0; x < W; ++x) boxBlur1(mottle, H, W, x, 12, tmp);
    normalise(mottle);

    // Cairo must finish pending drawing before the memory is touched directly, and must be told
    // afterwards through mark_dirty, or it may use stale contents.
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < H; ++y) {
        const double fy = (y + 0.5) / H;
        // Rows are found by the stride, which is in bytes and may exceed the visible width.
        uint32_t* px = (uint32_t*)(data + (size_t)y * stride);
        for (int x = 0; x < W; ++x) {
            const size_t i = (size_t)y * W + x;
            const double fx = (x + 0.5) / W;
            double l = 0.80;
            l += 0.012 * row[y] * (0.7 + 0.3 * longS[i]);
            l += 0.010 * shortS[i];
            l += 0.008 * longS[i];
            l += 0.006 * mottle[i];
            l += 0.0035 * rng.gauss();
            // Light falls from above: brighter top, a little darker towards the foot.
            l += 0.035 * (0.5 - fy);
            // Brushed metal throws its highlight across the grain, as broad vertical
            // sheens; two of them, unequal, look like a room light rather than a rule.
            const double s1 = (x - 0.30 * W) / (0.16 * W);
            const double s2 = (x - 0.78 * W) / (0.10 * W);
            l += 0.045 * std::exp(-s1 * s1) + 0.02 * std::exp(-s2 * s2);
            // Vignette towards the ends and corners.
            const double ex = std::min(fx, 1 - fx), ey = std::min(fy, 1 - fy);
            // Both falloffs are strongest at the border and decay exponentially: the first term
            // takes 0.06 at the very end and about 0.024 a tenth of the width in.
            l -= 0.06 * std::exp(-ex * 9.0) + 0.03 * std::exp(-ey * 7.0);

            // Chamfered edge of the plate, lit by the key light.
            const double dl = x + 0.5, dr = W - x - 0.5, dt = y + 0.5, db = H - y - 0.5;
            // The chamfer is three pixels wide, and near a corner the closer border decides the
            // shade, with ties going to the top or bottom. Pixel (1, 1) is 1.5 from both sides and
            // counts as top; pixel (0, 2) counts as left.
            const double bev = 3.0;
            if (dt < bev && dt <= dl && dt <= dr) l += 0.10;
            else if (db < bev && db <= dl && db <= dr) l -= 0.20;
            else if (dl < bev) l += 0.05;
            else if (dr < bev) l -= 0.10;
            const double edge = std::min(std::min(dl, dr), std::min(dt, db));
            // Darkens the outermost ring of pixels after the chamfer shading, so it outlines the
            // bright sides too.
            if (edge < 1.0) l *= 0.55;

            // The clamp matters because the sheens and the chamfer can push the value past 1, and
            // a channel above 255 would spill into its neighbour's bits when packed.
            const int r = (int)std::lround(clamp01(l * tint.r) * 255);
            const int g = (int)std::lround(clamp01(l * tint.g) * 255);
            const int b = (int)std::lround(clamp01(l * tint.b) * 255);
            px[x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
        }
    }
    cairo_surface_mark_dirty(img);
}

// The caller draws the casting shape through sh.cr, where just the alpha coverage is kept, and
// then passes the result to shadowEnd, which releases both the context and the mask.
Shadow shadowBegin(int w, int h) {
    Shadow sh;
    sh.mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    sh.cr = cairo_create(sh.mask);
    cairo_set_source_rgba(sh.cr, 0, 0, 0, 1);
    return sh;
}

void shadowEnd(Shadow& sh, cairo_t* target, double blur, double alpha) {
    cairo_destroy(sh.cr);
    sh.cr = nullptr;
    cairo_surface_flush(sh.mask);
    const int W = cairo_image_surface_get_width(sh.mask);
    const int H = cairo_image_surface_get_height(sh.mask);
    const int stride = cairo_image_surface_get_stride(sh.mask);
    unsigned char* d = cairo_image_surface_get_data(sh.mask);
    std::vector<double> v((size_t)W * H), tmp;
    // The copy drops the row padding: the mask is indexed by its stride, the working array by W.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) v[(size_t)y * W + x] = d[(size_t)y * stride + x] / 255.0;
    // Three box passes of radius r give a Gaussian of sigma about r; blur is sigma.
    const int rad = std::max(1, (int)std::lround(blur));
    // Blurring rows and then columns equals a two-dimensional blur at much lower cost. For radius
    // 4 one box has variance (81 - 1) / 12 = 6.67, so three passes give 20, a sigma of about 4.5.
    for (int y = 0; y < H; ++y) boxBlur1(v, W, 1, y * W, rad, tmp);
    for (int x = 0; x < W; ++x) boxBlur1(v, H, W, x, rad, tmp);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            d[(size_t)y * stride + x] =
                (unsigned char)std::lround(clamp01(v[(size_t)y * W + x]) * 255);
    cairo_surface_mark_dirty(sh.mask);
    cairo_save(target);
    cairo_set_source_rgba(target, 0.02, 0.02, 0.03, alpha);
    // The mask lands at the target's current origin, so the shadow's offset has to be in the shape
    // the caller drew, or in the target's transform.
    cairo_mask_surface(target, sh.mask, 0, 0);
    cairo_restore(target);
    cairo_surface_destroy(sh.mask);
    sh.mask = nullptr;
}

void knobCap(cairo_t* cr, double cx, double cy, double R) {
    // Leaves a margin around the cap and rounds down to an even size, so that S / 2 is whole and a
    // cap at integer coordinates is painted without resampling. R = 20 gives 44.
    const int S = (int)std::ceil(2 * R + 4) & ~1;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);

    // Concentric machining rings on the face: a fixed radial profile, so they stay
    // put under the editor's rotating pointer.
    Rng ringRng{0x6b6e6f62u};
    // Eight ring samples per unit of radius, with two spare entries for rounding.
    const int RN = (int)(R * 8) + 2;
    std::vector<double> ring(RN), tmp;
    for (double& v : ring) v = ringRng.gauss();
    boxBlur1(ring, RN, 1, 0, 1, tmp);
    normalise(ring);

    // From the rim inwards come a 3.5-unit skirt, a 2-unit chamfer and the face, so R must be
    // greater than 5.5.
    const double rFace = R - 5.5, rChamfer = R - 3.5;
    const double lightAz = std::atan2(LIGHT.y, LIGHT.x);
    const int SS = 4;
    for (int py = 0; py < S; ++py) {
        uint32_t* row = (uint32_t*)(data + (size_t)py * stride);
        for (int px = 0; px < S; ++px) {
            double ar = 0, ag = 0, ab = 0, cov = 0;
            for (int sy = 0; sy < SS; ++sy)
                for (int sx = 0; sx < SS; ++sx) {
                    // Sixteen samples per pixel, taken at the centres of a 4 by 4 grid and
                    // measured from the middle of the image. Those beyond R are skipped and lower
                    // the coverage, which smooths the rim.
                    const double dx = px + (sx + 0.5) / SS - S / 2.0;
                    const double dy = py + (sy + 0.5) / SS - S / 2.0;
                    const double r = std::hypot(dx, dy);
                    if (r > R) continue;
                    const double ux = r > 1e-9 ? dx / r : 0, uy = r > 1e-9 ? dy / r : 0;
                    const double phi = std::atan2(dy, dx);
                    double v;
                    double blue = 1.04;
                    if (r <= rFace) {
                        // Black anodised face with a spun finish: the grooves catch the
                        // light along the light's azimuth, a soft bow-tie.
                        const double c = std::fabs(std::cos(phi - lightAz));
                        // The absolute cosine lights both opposite sides, and the tenth power
                        // narrows them: 30 degrees off the axis leaves about 0.24. The sheen also
                        // grows with the radius.
                        const double sheen = std::pow(c, 10.0) * (0.25 + 0.75 * r / rFace);
                        v = 0.07 + 0.10 * sheen;
                        v += 0.006 * ring[std::min(RN - 1, (int)(r * 8))];
                        // Slight dish towards the rim.
                        v -= 0.02 * std::pow(r / rFace, 6.0);
                    } else if (r <= rChamfer) {
                        // Polished chamfer: a bright rim where it faces the light.
                        const V3 n = norm({ux * 0.62, uy * 0.62, 0.78});
                        // The normal leans outwards, so brightness depends on the side of the
                        // knob. Facing the light, its product with HALF is about 0.98, and the
                        // 40th power leaves 0.43; on the opposite side it is about 0.42, and the
                        // power leaves practically nothing.
                        const double dif = std::max(0.0, dot(n, LIGHT));
                        const double shine = std::pow(std::max(0.0, dot(n, HALF)), 40.0);
                        v = 0.05 + 0.20 * dif + 0.95 * shine;
                        blue = 1.02;
                    } else {
                        // Fluted skirt, flaring outwards.
                        const double flutes = 36;
                        // The flute count must be a whole number: phi jumps from PI to -PI at the
                        // left, and a fraction would leave a visible seam there.
                        const double f = std::sin(flutes * phi);  // fluting tilts the normal sideways
                        V3 n = {ux * 0.8 - uy * 0.35 * f, uy * 0.8 + ux * 0.35 * f, 0.55};
                        n = norm(n);
                        const double dif = std::max(0.0, dot(n, LIGHT));
                        const double shine = std::pow(std::max(0.0, dot(n, HALF)), 24.0);
                        v = 0.03 + 0.20 * dif + 0.55 * shine;
                        // Dark outline where the skirt meets the panel.
                        v *= 0.55 + 0.45 * clamp01((R - r) / 1.2);
                    }
                    // Clamped per sample, before averaging, so an overbright highlight cannot
                    // outweigh its neighbours. It also keeps the colour sums at or below cov, as
                    // premultiplied pixels require.
                    v = clamp01(v);
                    ar += v;
                    ag += v;
                    ab += clamp01(v * blue);
                    cov += 1;
                }
            const double n = SS * SS;
            // With 8 of 16 samples covered at brightness 0.5, alpha becomes 128 and the colour 4 /
            // 16 * 255, rounded to 64.
            const int a = (int)std::lround(cov / n * 255);
            // Premultiplied: the sum over covered samples divided by all samples.
            const int r8 = (int)std::lround(ar / n * 255);
            const int g8 = (int)std::lround(ag / n * 255);
            const int b8 = (int)std::lround(ab / n * 255);
            row[px] = (uint32_t)a << 24 | (uint32_t)r8 << 16 | (uint32_t)g8 << 8 | (uint32_t)b8;
        }
    }
    cairo_surface_mark_dirty(img);
    cairo_save(cr);
    cairo_set_source_surface(cr, img, cx - S / 2.0, cy - S / 2.0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
}

void buttonCap(cairo_t* cr, double cx, double cy, double w, double h) {
    const double l = cx - w / 2, t = cy - h / 2;
    cairo_save(cr);
    // Recess in the plate around the cap.
    roundRect(cr, l - 4, t - 4, w + 8, h + 8, 6);
    cairo_pattern_t* rp = cairo_pattern_create_linear(0, t - 4, 0, t + h + 4);
    cairo_pattern_add_color_stop_rgb(rp, 0, 0.06, 0.06, 0.065);
    cairo_pattern_add_color_stop_rgb(rp, 1, 0.16, 0.16, 0.165);
    cairo_set_source(cr, rp);
    // The path is kept so that the lip gradient below strokes the very same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(rp);
    // The recess's lower lip catches the light.
    cairo_pattern_t* lip = cairo_pattern_create_linear(0, t - 4, 0, t + h + 4);
    // Runs from a dark upper edge through clear at 60 percent to a bright lower edge, the reverse
    // of a raised part, which makes the surround look sunken.
    cairo_pattern_add_color_stop_rgba(lip, 0, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(lip, 0.6, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(lip, 1, 1, 1, 1, 0.55);
    cairo_set_source(cr, lip);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_pattern_destroy(lip);

    // The cap's body: satin dark grey with a lighter top edge.
    roundRect(cr, l, t, w, h, 4);
    cairo_pattern_t* bp = cairo_pattern_create_linear(0, t, 0, t + h);
    cairo_pattern_add_color_stop_rgb(bp, 0, 0.36, 0.355, 0.35);
    cairo_pattern_add_color_stop_rgb(bp, 0.18, 0.25, 0.245, 0.24);
    cairo_pattern_add_color_stop_rgb(bp, 1, 0.11, 0.108, 0.105);
    cairo_set_source(cr, bp);
    cairo_fill(cr);
    cairo_pattern_destroy(bp);
    // Its slightly domed top face.
    roundRect(cr, l + 2.5, t + 2.0, w - 5, h - 6, 3);
    cairo_pattern_t* fp = cairo_pattern_create_linear(0, t + 2, 0, t + h - 4);
    cairo_pattern_add_color_stop_rgb(fp, 0, 0.245, 0.24, 0.235);
    cairo_pattern_add_color_stop_rgb(fp, 1, 0.165, 0.162, 0.158);
    cairo_set_source(cr, fp);
    cairo_fill(cr);
    cairo_pattern_destroy(fp);
    // Highlight along the top edge, where the key light glances off.
    cairo_move_to(cr, l + 4, t + 0.8);
    // The line is inset by 4, the cap's corner radius, so it stays on the straight part of the
    // edge.
    cairo_line_to(cr, l + w - 4, t + 0.8);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.30);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Stacked discs of radius 7.6, 6.1 and 5.0 leave a bezel 1.5 wide and a dark gap of 1.1. The size
// is fixed in panel units. Begin with no pending path: cairo_save does not set one aside, and the
// first arc would join it.
void ledLens(cairo_t* cr, double cx, double cy) {
    cairo_save(cr);
    // Chrome bezel.
    cairo_arc(cr, cx, cy, 7.6, 0, 2 * PI);
    cairo_pattern_t* bz = cairo_pattern_create_linear(cx - 5, cy - 7, cx + 5, cy + 7);
    cairo_pattern_add_color_stop_rgb(bz, 0, 0.95, 0.95, 0.94);
    cairo_pattern_add_color_stop_rgb(bz, 0.5, 0.55, 0.55, 0.56);
    cairo_pattern_add_color_stop_rgb(bz, 1, 0.30, 0.30, 0.31);
    cairo_set_source(cr, bz);
    cairo_fill(cr);
    cairo_pattern_destroy(bz);
    cairo_arc(cr, cx, cy, 6.1, 0, 2 * PI);
    cairo_set_source_rgb(cr, 0.10, 0.09, 0.09);
    cairo_fill(cr);
    // Dark red lens, unlit.
    cairo_arc(cr, cx, cy, 5.0, 0, 2 * PI);
    cairo_pattern_t* ln = cairo_pattern_create_radial(cx - 1.2, cy - 1.5, 0.5, cx, cy, 5.0);
    cairo_pattern_add_color_stop_rgb(ln, 0, 0.42, 0.10, 0.07);
    cairo_pattern_add_color_stop_rgb(ln, 1, 0.16, 0.03, 0.025);
    cairo_set_source(cr, ln);
    cairo_fill(cr);
    cairo_pattern_destroy(ln);
    // Specular glint.
    cairo_arc(cr, cx - 1.7, cy - 1.9, 1.3, 0, 2 * PI);
    cairo_set_source_rgba(cr, 1, 0.92, 0.88, 0.55);
    cairo_fill(cr);
    cairo_restore(cr);
}

void toggleNut(cairo_t* cr, double cx, double cy, double across) {
    cairo_save(cr);
    // Washer.
    cairo_arc(cr, cx, cy, across * 0.66, 0, 2 * PI);
    cairo_pattern_t* ws = cairo_pattern_create_linear(cx - across, cy - across, cx + across,
                                                      cy + across);
    cairo_pattern_add_color_stop_rgb(ws, 0, 0.80, 0.80, 0.79);
    cairo_pattern_add_color_stop_rgb(ws, 1, 0.28, 0.28, 0.29);
    cairo_set_source(cr, ws);
    cairo_fill(cr);
    cairo_pattern_destroy(ws);
    // Hex nut: each flat shaded by how squarely it faces the light.
    const double rc = across / 2 / std::cos(PI / 6);
    for (int k = 0; k < 6; ++k) {
        // a0 and a1 are the corners of one flat, and am, midway, is the direction it faces. The
        // flat at 240 degrees, up and to the left, lies closest to the light and comes out
        // brightest.
        const double a0 = PI / 6 + k * PI / 3, a1 = a0 + PI / 3, am = a0 + PI / 6;
        const V3 n = norm({std::cos(am) * 0.55, std::sin(am) * 0.55, 0.83});
        const double v = clamp01(0.30 + 0.45 * dot(n, LIGHT) +
                                 0.5 * std::pow(std::max(0.0, dot(n, HALF)), 20.0));
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx + rc * std::cos(a0), cy + rc * std::sin(a0));
        cairo_line_to(cr, cx + rc * std::cos(a1), cy + rc * std::sin(a1));
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, v, v, v * 1.01);
        cairo_fill(cr);
    }
    // Flat top of the nut.
    cairo_new_path(cr);
    // A smaller hexagon covers the middle, where the six wedges meet, and leaves their outer parts
    // visible as the sides.
    for (int k = 0; k < 6; ++k) {
        const double a = PI / 6 + k * PI / 3;
        cairo_line_to(cr, cx + rc * 0.78 * std::cos(a), cy + rc * 0.78 * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_pattern_t* tp = cairo_pattern_create_linear(cx - rc, cy - rc, cx + rc, cy + rc);
    cairo_pattern_add_color_stop_rgb(tp, 0, 0.86, 0.86, 0.85);
    cairo_pattern_add_color_stop_rgb(tp, 1, 0.50, 0.50, 0.51);
    cairo_set_source(cr, tp);
    cairo_fill(cr);
    cairo_pattern_destroy(tp);
    cairo_restore(cr);
}

void screw(cairo_t* cr, double cx, double cy, double r, double deg) {
    cairo_save(cr);
    // Button head, domed and polished.
    cairo_arc(cr, cx, cy, r, 0, 2 * PI);
    cairo_pattern_t* hp = cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.45, r * 0.05,
                                                      cx, cy, r);
    cairo_pattern_add_color_stop_rgb(hp, 0, 0.97, 0.97, 0.96);
    cairo_pattern_add_color_stop_rgb(hp, 0.45, 0.70, 0.70, 0.70);
    cairo_pattern_add_color_stop_rgb(hp, 0.85, 0.42, 0.42, 0.43);
    cairo_pattern_add_color_stop_rgb(hp, 1, 0.30, 0.30, 0.31);
    cairo_set_source(cr, hp);
    cairo_fill(cr);
    cairo_pattern_destroy(hp);
    // Hex socket, turned by `deg`: dark inside, its far wall catching light.
    cairo_translate(cr, cx, cy);
    // The head is already drawn, so turning the context moves the socket while the polish stays
    // fixed towards the light.
    cairo_rotate(cr, deg * PI / 180);
    const double rs = r * 0.42;
    cairo_new_path(cr);
    for (int k = 0; k < 6; ++k)
        cairo_line_to(cr, rs * std::cos(k * PI / 3), rs * std::sin(k * PI / 3));
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 0.8);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
    // The rotation is dropped before the glint is drawn, so the glint stays at the socket's lower
    // side for any deg.
    cairo_restore(cr);
    cairo_save(cr);
    cairo_arc(cr, cx + 0.4, cy + 0.6, rs * 0.75, 0.1 * PI, 0.9 * PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
    cairo_set_line_width(cr, 0.9);
    cairo_stroke(cr);
    cairo_restore(cr);
}

double textWidth(cairo_t* cr, const char* s, double size, bool bold, double tracking) {
    cairo_save(cr);
    setFont(cr, size, bold);
    double w = 0;
    std::vector<std::string> gs = glyphs(s);
    // Without tracking the result is the width of the ink; with tracking it is the sum of the
    // advances plus the gaps between glyphs, none after the last. Three advances of 10 with
    // tracking 2 give 34.
    if (tracking == 0.0) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s, &e);
        w = e.width;
    } else {
        for (size_t i = 0; i < gs.size(); ++i) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, gs[i].c_str(), &e);
            w += e.x_advance + (i + 1 < gs.size() ? tracking : 0);
        }
    }
    cairo_restore(cr);
    return w;
}

void text(cairo_t* cr, const char* s, double x, double y, double size, bool bold,
          double tracking, int align, bool vcentre, Rgb c, double alpha) {
    cairo_save(cr);
    setFont(cr, size, bold);
    cairo_text_extents_t all;
    cairo_text_extents(cr, s, &all);
    // textWidth restores the context, so the font set above still applies to the drawing below.
    const double w = textWidth(cr, s, size, bold, tracking);
    // Untracked text is placed by its ink, so the left bearing is taken off. With bearing 1, width
    // 40 and x = 100, centring starts the pen at 79 and the ink spans 80 to 120.
    double x0 = x - (tracking == 0.0 ? all.x_bearing : 0);
    if (align == 0) x0 -= w / 2;
    else if (align > 0) x0 -= w;
    double y0 = y;
    // Centres the ink of this particular string on y, so strings with and without descenders get
    // different baselines. A y_bearing of -10 and height 12 at y = 50 put the baseline at 54 and
    // the ink from 44 to 56.
    if (vcentre) y0 = y - all.y_bearing - all.height / 2;
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
    if (tracking == 0.0) {
        cairo_move_to(cr, x0, y0);
        cairo_show_text(cr, s);
    } else {
        double pen = x0;
        for (const std::string& g : glyphs(s)) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, g.c_str(), &e);
            cairo_move_to(cr, pen, y0);
            cairo_show_text(cr, g.c_str());
            // This step must match the sum in textWidth, or centred and right-aligned tracked text
            // will drift.
            pen += e.x_advance + tracking;
        }
    }
    cairo_restore(cr);
}

}  // namespace kvart
