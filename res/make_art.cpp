// Draws the updater's artwork into <folder>/<id>.png: the window skin, the button faces and the icon.
//
// Everything is drawn with QPainter from fixed numbers, around the controls' places in res/window_layout.h;
// lettering is taken as outlines from the URW font files (Debian package fonts-urw-base35), so the result
// depends on no font configuration. Run it through scripts/make_art.sh.
#include "window/qt/qt_layout.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRawFont>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int kWidth = kQtWindowSize.width();
constexpr int kHeight = kQtWindowSize.height();
// Ends in a slash because LoadFont appends the bare file name to it.
const char* const kFontDir = "/usr/share/fonts/opentype/urw-base35/";

// The pale fill of both bar rectangles; DrawBackground paints it last, inside their dark and gold
// edges.
const QColor kTrackColor(243, 237, 225);

// Palette: dark oiled wood and leather, aged gold, ember highlights.
const QColor kGoldLight(255, 236, 170);
const QColor kGold(222, 178, 92);
const QColor kGoldDark(128, 88, 38);
const QColor kGoldDeep(78, 52, 22);
const QColor kInk(12, 8, 6);

// Loaded once in main and handed by const reference to the drawing functions, so one that needs
// another size must work on a copy, as Emblem does.
struct CFonts
{
    // Sets the name in the title band and, rescaled, the V of the emblem.
    QRawFont title;
    // Sets the captions on the skin and the words on the buttons.
    QRawFont caps;
    // Sets the footer line.
    QRawFont text;
};

// Ends the whole run with exit code 1, so callers need no error path after it. Images saved before
// the failure stay in the folder.
[[noreturn]] void Fail(const char* pszWhat, const QString& strDetail)
{
    std::fprintf(stderr, "make_art: %s %s\n", pszWhat, strDetail.toLocal8Bit().constData());
    std::exit(1);
}

// Opens the font by its file path at a size in pixels, without a lookup by family name. A missing
// or unreadable font ends the run, so callers get a valid font.
QRawFont LoadFont(const char* pszFile, double dPixelSize)
{
    const QString strPath = QString::fromLatin1(kFontDir) + QString::fromLatin1(pszFile);
    QRawFont font(strPath, dPixelSize, QFont::PreferFullHinting);
    if (!font.isValid())
    {
        Fail("cannot load font", strPath + " (install fonts-urw-base35)");
    }
    return font;
}

// The outline of a text with its baseline at y = 0, starting at x = 0; dTracking adds space between letters.
QPainterPath TextPath(const QRawFont& font, const QString& strText, double dTracking = 0.0)
{
    const QList<quint32> glyphs = font.glyphIndexesForString(strText);
    // Gives one advance per glyph, in the same order, so the loop can use one index for both
    // lists.
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
    QPainterPath path;
    double x = 0.0;
    for (qsizetype i = 0; i < glyphs.size(); ++i)
    {
        path.addPath(font.pathForGlyph(glyphs[i]).translated(x, 0.0));
        // Tracking is added after the last letter too, but it adds no outline, so bounding boxes
        // taken from the path do not include it.
        x += advances[i].x() + dTracking;
    }
    return path;
}

// The text's outline moved so that its ink box is centred on ptCentre.
QPainterPath CentredText(const QRawFont& font, const QString& strText, QPointF ptCentre, double dTracking = 0.0)
{
    const QPainterPath path = TextPath(font, strText, dTracking);
    // The box encloses the outlines, not the font's line height, so a word of capitals sits in the
    // optical middle, with no room kept for descenders.
    const QRectF rc = path.boundingRect();
    return path.translated(ptCentre - rc.center());
}

// --- procedural texture -------------------------------------------------------------------------------------

uint32_t Hash(int x, int y, uint32_t nSeed)
{
    // Unsigned arithmetic wraps around on overflow, and negative coordinates convert modulo 2^32,
    // so any lattice point gives a defined and repeatable value. This is what makes the texture
    // the same on each run.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + nSeed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Takes the low 16 bits of the hash and maps 0..65535 onto 0.0..1.0, both ends included.
double Lattice(int x, int y, uint32_t nSeed)
{
    return (Hash(x, y, nSeed) & 0xFFFFu) / 65535.0;
}

// Blends the random values at the four lattice points around (x, y): first along x on the upper
// and the lower edge, then between the two results along y. The value stays between the four
// corners, so it lies in [0, 1].
double SmoothNoise(double x, double y, uint32_t nSeed)
{
    // Uses floor and not a plain cast, which would round negative coordinates towards zero and
    // make the fractions below negative.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    // The weight has zero slope at 0 and 1, so neighbouring cells join without visible creases.
    // For example, fx = 0.25 gives 0.0625 * 2.5 = 0.156, and fx = 0.5 gives exactly 0.5.
    const double sx = fx * fx * (3.0 - 2.0 * fx);
    const double sy = fy * fy * (3.0 - 2.0 * fy);
    const double a = Lattice(x0, y0, nSeed) + (Lattice(x0 + 1, y0, nSeed) - Lattice(x0, y0, nSeed)) * sx;
    const double b = Lattice(x0, y0 + 1, nSeed) + (Lattice(x0 + 1, y0 + 1, nSeed) - Lattice(x0, y0 + 1, nSeed)) * sx;
    return a + (b - a) * sy;
}

// Fractal noise in [0, 1].
double Fractal(double x, double y, uint32_t nSeed, int nOctaves)
{
    // Each octave has twice the detail and half the weight of the one before. Four octaves weigh 1
    // + 0.5 + 0.25 + 0.125 = 1.875, and dividing by that sum brings the result back to [0, 1].
    // nOctaves must be at least 1, or the sum to divide by is zero.
    double dSum = 0.0;
    double dAmp = 1.0;
    double dNorm = 0.0;
    for (int i = 0; i < nOctaves; ++i)
    {
        // A different seed per octave keeps the layers from repeating one pattern at several
        // scales.
        dSum += SmoothNoise(x, y, nSeed + static_cast<uint32_t>(i) * 101u) * dAmp;
        dNorm += dAmp;
        dAmp *= 0.5;
        x *= 2.0;
        y *= 2.0;
    }
    return dSum / dNorm;
}

// Blends from a (t = 0) to b (t = 1). Values of t outside that range are clamped, so callers may
// pass a light level that overshoots. The result is opaque: alpha is not carried over.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor(static_cast<int>(std::lround(a.red() + (b.red() - a.red()) * t)),
                  static_cast<int>(std::lround(a.green() + (b.green() - a.green()) * t)),
                  static_cast<int>(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
}

// Multiplies the brightness; factors above 1 are allowed because each channel is clamped to
// 0..255. Like Mix, it drops alpha.
QColor Scale(const QColor& c, double f)
{
    return QColor(std::clamp(static_cast<int>(std::lround(c.red() * f)), 0, 255),
                  std::clamp(static_cast<int>(std::lround(c.green() * f)), 0, 255),
                  std::clamp(static_cast<int>(std::lround(c.blue() * f)), 0, 255));
}

// Dark wood-grained leather: long horizontal streaks over a fine grain, lit from the top centre.
void PaintBase(QImage& image)
{
    const QColor crTop(58, 40, 28);
    const QColor crBottom(24, 16, 11);
    for (int y = 0; y < image.height(); ++y)
    {
        // Writing QRgb values straight into the line needs a 32-bit image; DrawBackground passes
        // Format_RGB32.
        auto* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
        {
            // One noise cell is 140 pixels wide but 9 high, which stretches the pattern into
            // horizontal streaks. The grain and cloud layers use equal divisors and so have no
            // direction.
            const double dStreak = Fractal(x / 140.0, y / 9.0, 7u, 4);
            const double dGrain = Fractal(x / 2.5, y / 2.5, 31u, 2);
            const double dCloud = Fractal(x / 60.0, y / 60.0, 53u, 3);
            QColor c = Mix(crTop, crBottom, y / static_cast<double>(image.height()));
            double f = 0.80 + 0.30 * dStreak + 0.10 * dGrain + 0.18 * (dCloud - 0.5);
            // Light falls from above the title; corners sink into shadow.
            const double dx = (x - image.width() * 0.5) / (image.width() * 0.62);
            // Measures the distance from a light at mid-width, 28% down. There the factor is 1.08.
            // At a bottom corner dx is about 0.81 and dy about 0.76, so the formula gives about
            // 0.41 and the clamp lifts it to 0.55, which keeps the wood visible in the shadow.
            const double dy = (y - image.height() * 0.28) / (image.height() * 0.95);
            f *= std::clamp(1.08 - 0.55 * (dx * dx + dy * dy), 0.55, 1.1);
            c = Scale(c, f);
            pLine[x] = c.rgb();
        }
    }
}

// --- ornaments ----------------------------------------------------------------------------------------------

QLinearGradient GoldGradient(double y0, double y1, bool bBright = false)
{
    // The gradient lies in painter coordinates, not relative to the shape, so y0 and y1 must be
    // the top and bottom of what is filled. The two stops at 0.45 and 0.55 make a quick change of
    // tone across the middle, which reads as polished metal.
    QLinearGradient g(0.0, y0, 0.0, y1);
    g.setColorAt(0.0, bBright ? QColor(255, 250, 215) : kGoldLight);
    g.setColorAt(0.45, bBright ? QColor(255, 214, 120) : kGold);
    g.setColorAt(0.55, bBright ? QColor(214, 150, 60) : QColor(176, 128, 56));
    g.setColorAt(1.0, bBright ? QColor(150, 96, 34) : kGoldDark);
    return g;
}

// r is the distance from the centre to each tip, so r = 3 gives a diamond 6 pixels across.
void Diamond(QPainter& dc, QPointF pt, double r, const QColor& cr)
{
    QPainterPath path;
    path.moveTo(pt.x(), pt.y() - r);
    path.lineTo(pt.x() + r, pt.y());
    path.lineTo(pt.x(), pt.y() + r);
    path.lineTo(pt.x() - r, pt.y());
    path.closeSubpath();
    dc.fillPath(path, kInk);
    dc.fillPath(path.translated(0, 0), cr);
}

// A gold hairline with a dark line beneath it, as if engraved, from x0 to x1 at y.
void EngravedRule(QPainter& dc, int x0, int x1, int y, int nAlpha = 255)
{
    // Both ends of the gold line fade to full transparency, so the rule melts into the skin
    // instead of stopping abruptly.
    QLinearGradient g(x0, 0, x1, 0);
    QColor crEdge = kGoldDark;
    crEdge.setAlpha(0);
    QColor crMid = kGold;
    crMid.setAlpha(nAlpha);
    QColor crSide = kGoldDark;
    crSide.setAlpha(nAlpha);
    g.setColorAt(0.0, crEdge);
    g.setColorAt(0.12, crSide);
    g.setColorAt(0.5, crMid);
    g.setColorAt(0.88, crSide);
    g.setColorAt(1.0, crEdge);
    dc.fillRect(QRect(x0, y, x1 - x0, 1), g);
    QColor crShadow = kInk;
    // Keeps the dark line weaker than the gold in proportion: nAlpha 255 gives 170 and 200 gives
    // 133.
    crShadow.setAlpha(nAlpha * 2 / 3);
    dc.fillRect(QRect(x0, y + 1, x1 - x0, 1), crShadow);
}

// A bevelled gold frame of nWidth pixels just outside rc.
void GoldFrame(QPainter& dc, const QRect& rc, int nWidth)
{
    // Builds the moulding ring by ring outwards: i = 0 touches rc and the last ring is the
    // outermost. Nothing is painted inside rc, so its content may be drawn before the frame.
    for (int i = 0; i < nWidth; ++i)
    {
        const QRect r = rc.adjusted(-1 - i, -1 - i, 1 + i, 1 + i);
        // Runs from 0 at the innermost ring to 1 at the outermost. With nWidth = 3 the light below
        // becomes 0.44, 0.86 and 0.16. A single ring takes 0.5, which also avoids dividing by
        // zero.
        const double t = nWidth > 1 ? static_cast<double>(i) / (nWidth - 1) : 0.5;
        // Lighter in the middle of the moulding, darker at its edges.
        const double dLight = 1.0 - std::abs(t - 0.4) * 1.4;
        // The top and left sides go towards the lighter gold and the other two stay darker, so the
        // frame looks raised and lit from the upper left.
        const QColor crTopLeft = Mix(kGoldDeep, kGoldLight, dLight);
        const QColor crBottomRight = Mix(kGoldDeep, kGold, dLight * 0.7);
        dc.fillRect(QRect(r.left(), r.top(), r.width(), 1), crTopLeft);
        dc.fillRect(QRect(r.left(), r.top(), 1, r.height()), crTopLeft);
        dc.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), crBottomRight);
        dc.fillRect(QRect(r.right(), r.top(), 1, r.height()), crBottomRight);
    }
    const QRect rOuter = rc.adjusted(-1 - nWidth, -1 - nWidth, 1 + nWidth, 1 + nWidth);
    dc.setPen(QPen(kInk, 1));
    dc.setBrush(Qt::NoBrush);
    // A one-pixel pen centred half a pixel off the whole coordinates covers whole pixels. On whole
    // coordinates antialiasing would smear it over two half-dark rows.
    dc.drawRect(QRectF(rOuter).adjusted(-0.5, -0.5, 0.5, 0.5));
}

// Corner studs of a frame: small gold diamonds on dark rounds.
void CornerStuds(QPainter& dc, const QRect& rc, double r)
{
    // QRect's right and bottom name the last pixel inside, one short of the geometric edge. Adding
    // 1 puts the studs on the true corners, evenly on all four.
    const QPointF corners[] = {rc.topLeft(), rc.topRight() + QPointF(1, 0), rc.bottomLeft() + QPointF(0, 1),
                               rc.bottomRight() + QPointF(1, 1)};
    for (const QPointF& pt : corners)
    {
        // GoldFrame leaves its ink pen set on the painter; without this the rounds would get an
        // outline as well.
        dc.setPen(Qt::NoPen);
        dc.setBrush(kInk);
        dc.drawEllipse(pt, r + 1.5, r + 1.5);
        // The bright centre is shifted up and to the left, in line with the light on GoldFrame.
        QRadialGradient g(pt - QPointF(r * 0.3, r * 0.3), r * 1.6);
        g.setColorAt(0.0, kGoldLight);
        g.setColorAt(0.6, kGold);
        g.setColorAt(1.0, kGoldDeep);
        QPainterPath path;
        path.moveTo(pt.x(), pt.y() - r);
        path.lineTo(pt.x() + r, pt.y());
        path.lineTo(pt.x(), pt.y() + r);
        path.lineTo(pt.x() - r, pt.y());
        path.closeSubpath();
        dc.fillPath(path, g);
    }
}

// A heater shield, rcBox wide and high.
QPainterPath ShieldPath(const QRectF& rc)
{
    const double l = rc.left();
    const double r = rc.right();
    const double t = rc.top();
    const double b = rc.bottom();
    const double w = rc.width();
    const double h = rc.height();
    QPainterPath path;
    path.moveTo(l, t + h * 0.06);
    // The control point lies above the box, yet the curve stays inside it: at mid-width it reaches
    // 0.25 * 0.06 - 0.5 * 0.04 + 0.25 * 0.06 = 0.01 of the height below the top.
    path.quadTo(l + w * 0.5, t - h * 0.04, r, t + h * 0.06);
    path.lineTo(r, t + h * 0.45);
    // This curve and the next mirror each other about the centre line and meet in the point at the
    // bottom; change their control points together to keep the shield even.
    path.cubicTo(r, t + h * 0.72, l + w * 0.72, b - h * 0.08, l + w * 0.5, b);
    path.cubicTo(l + w * 0.28, b - h * 0.08, l, t + h * 0.72, l, t + h * 0.45);
    path.closeSubpath();
    return path;
}

// The house emblem: a gold-rimmed shield, ember-red field, a V with a crossbar of two small diamonds.
void Emblem(QPainter& dc, const QRectF& rc, const CFonts& fonts, double dLetterSize)
{
    const QPainterPath outer = ShieldPath(rc);
    // The rim is 9% of the width but at least 1.5 pixels, so it stays visible at small sizes: 2.88
    // for the 32-wide title emblem and 2.25 for the 25-wide one in the icon.
    const double dRim = std::max(1.5, rc.width() * 0.09);
    // The bottom is inset more than the sides, because the rim would otherwise look thin where the
    // shield runs to a point.
    const QPainterPath inner = ShieldPath(rc.adjusted(dRim, dRim * 1.1, -dRim, -dRim * 1.6));
    dc.fillPath(outer.translated(0.0, 1.5), QColor(0, 0, 0, 150));
    dc.fillPath(outer, GoldGradient(rc.top(), rc.bottom()));
    dc.strokePath(outer, QPen(kInk, 1.0));
    QLinearGradient field(0, rc.top(), 0, rc.bottom());
    field.setColorAt(0.0, QColor(150, 40, 26));
    field.setColorAt(1.0, QColor(58, 12, 8));
    dc.fillPath(inner, field);
    dc.strokePath(inner, QPen(QColor(60, 30, 12), 0.8));
    const QRawFont letter = fonts.title;
    QRawFont scaled = letter;
    // Resizes the local copy; fonts.title keeps the size that the title band needs.
    scaled.setPixelSize(dLetterSize);
    // Centred at 47% of the height, a little above the middle, because the shield narrows towards
    // its foot.
    const QPainterPath v =
        CentredText(scaled, QStringLiteral("V"), QPointF(rc.center().x(), rc.top() + rc.height() * 0.47));
    dc.fillPath(v.translated(0.0, 1.0), QColor(0, 0, 0, 170));
    dc.fillPath(v, GoldGradient(v.boundingRect().top(), v.boundingRect().bottom(), true));
}

// Lettering in gold: a soft dark halo, a drop shadow, the gradient face and a fine dark outline.
void GoldLettering(QPainter& dc, const QPainterPath& path, bool bBright = false, double dHalo = 3.0)
{
    const QRectF rc = path.boundingRect();
    // Strokes the outline with pens 3, 2 and 1 times dHalo wide. The translucent strokes overlap
    // most next to the letters, so the halo is darkest there and thins outwards. The face must be
    // filled afterwards, since the strokes also cover the inside of the letters.
    for (int i = 3; i >= 1; --i)
    {
        dc.strokePath(path, QPen(QColor(0, 0, 0, 40), dHalo * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    dc.fillPath(path.translated(1.0, 1.5), QColor(0, 0, 0, 200));
    dc.fillPath(path, GoldGradient(rc.top(), rc.bottom(), bBright));
    dc.strokePath(path, QPen(QColor(60, 34, 10, 200), 0.6));
}

// Draws a caption with its baseline at ptBaseline.y(). With AlignRight the ink ends exactly at x,
// with AlignHCenter its middle lies there, and any other alignment starts the text at x.
void SmallCaps(QPainter& dc, const QRawFont& font, const QString& strText, QPointF ptBaseline, Qt::Alignment align,
               const QColor& cr, double dTracking)
{
    QPainterPath path = TextPath(font, strText, dTracking);
    const QRectF rc = path.boundingRect();
    double x = ptBaseline.x();
    if (align & Qt::AlignRight)
    {
        // Measured on the ink, so the tracking after the last letter leaves no gap and stacked
        // captions line up at the right.
        x -= rc.right();
    }
    else if (align & Qt::AlignHCenter)
    {
        x -= rc.center().x();
    }
    path.translate(x, ptBaseline.y());
    dc.fillPath(path.translated(0.0, 1.0), QColor(0, 0, 0, 190));
    dc.fillPath(path, cr);
}

// --- the window skin ----------------------------------------------------------------------------------------

QImage DrawBackground(const CFonts& fonts)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // Must come first: it overwrites each pixel directly, while the layers painted afterwards
    // blend over the result.
    PaintBase(image);
    QPainter dc(&image);
    dc.setRenderHint(QPainter::Antialiasing);

    // Title band: a darker lintel with an engraved rule beneath.
    {
        QLinearGradient g(0, 0, 0, 60);
        g.setColorAt(0.0, QColor(0, 0, 0, 120));
        g.setColorAt(0.8, QColor(0, 0, 0, 60));
        g.setColorAt(1.0, QColor(0, 0, 0, 0));
        dc.fillRect(QRect(0, 0, kWidth, 60), g);
        EngravedRule(dc, 12, kWidth - 12, 59);
        // The half pixel puts the diamond's centre in the middle of the gold row of the rule,
        // which covers y from 59 to 60.
        Diamond(dc, QPointF(kWidth / 2.0, 59.5), 3.0, kGold);
    }

    // Emblem and name.
    Emblem(dc, QRectF(20, 11, 32, 38), fonts, 22.0);
    {
        const QPainterPath name = TextPath(fonts.title, QStringLiteral("Varnholt"), 0.6).translated(62, 43);
        GoldLettering(dc, name, false, 2.5);
        // The small caption is placed from the measured end of the name, so it moves along if the
        // name, font or tracking changes.
        const QRectF rcName = name.boundingRect();
        SmallCaps(dc, fonts.caps, QStringLiteral("CLIENT UPDATER"), QPointF(rcName.right() + 14, 43), Qt::AlignLeft,
                  QColor(196, 160, 96), 2.2);
    }

    // Mirror selector: a recessed slot for the combo box with its caption.
    {
        // Two pixels larger than the combo box on each side, leaving a dark gap between the
        // control and the gold frame.
        const QRect rcSlot = kQtMirrorComboSlotRect.adjusted(-2, -2, 2, 2);
        dc.fillRect(rcSlot, QColor(10, 7, 5));
        GoldFrame(dc, rcSlot, 2);
        SmallCaps(dc, fonts.caps, QStringLiteral("MIRROR"), QPointF(rcSlot.left() - 12, 47), Qt::AlignRight,
                  QColor(206, 170, 104), 1.8);
    }

    // News panel: dark vellum behind the page, a gold moulding around it, studs at the corners.
    {
        const QRect rc = kQtNewsPanelRect;
        QLinearGradient g(0, rc.top(), 0, rc.bottom());
        g.setColorAt(0.0, QColor(36, 26, 18));
        g.setColorAt(1.0, QColor(20, 14, 10));
        dc.fillRect(rc, g);
        // A faint watermark of the emblem while the page loads.
        dc.setOpacity(0.10);
        Emblem(dc, QRectF(rc.center().x() - 40, rc.center().y() - 50, 80, 96), fonts, 56.0);
        // Opacity applies to all later painting, so it must return to 1 before the shadow and the
        // frame are drawn.
        dc.setOpacity(1.0);
        dc.fillRect(QRect(rc.left(), rc.top(), rc.width(), 4), QColor(0, 0, 0, 70));
        GoldFrame(dc, rc, 3);
        // The rectangle is widened by the 3 pixels of the frame, so the studs sit on the outer
        // corners of the moulding.
        CornerStuds(dc, rc.adjusted(-3, -3, 3, 3), 3.0);
    }

    // Progress plate: status line and the two bars, with their captions on the left.
    {
        const QRect rcPlate(19, 277, kWidth - 38, 51);
        QLinearGradient g(0, rcPlate.top(), 0, rcPlate.bottom());
        g.setColorAt(0.0, QColor(0, 0, 0, 90));
        g.setColorAt(1.0, QColor(0, 0, 0, 50));
        dc.fillRect(rcPlate, g);
        // The plate covers rows 277 to 327. This rule takes rows 276 and 277, the next one 328 and
        // 329.
        EngravedRule(dc, rcPlate.left(), rcPlate.right(), rcPlate.top() - 1, 200);
        EngravedRule(dc, rcPlate.left(), rcPlate.right(), rcPlate.bottom() + 1, 200);

        // The status line shows the skin from two rows lower; the band is even from top to bottom so the
        // shift does not show.
        const QRect rcBand(kQtStatusLineRect.left() - 2, 281, kQtStatusLineRect.width() + 4, 18);
        QLinearGradient band(rcBand.left(), 0, rcBand.right(), 0);
        band.setColorAt(0.0, QColor(26, 17, 12));
        band.setColorAt(0.5, QColor(20, 13, 9));
        band.setColorAt(1.0, QColor(26, 17, 12));
        dc.fillRect(rcBand, band);
        dc.fillRect(QRect(rcBand.left(), rcBand.top(), rcBand.width(), 1), QColor(8, 5, 4));
        // The part of the skin that the status line shows as its background, which is offset from
        // where the control itself lies.
        const QRect rcShown(kQtStatusSkinOffset, kQtStatusLineRect.size());
        // Both places must lie on the even part of the band, rows 282 to 298; row 281 is left out
        // because it is the darker edge. A layout change that moves either one off the band stops
        // the run here instead of giving a skin with a visible seam.
        if (!rcBand.adjusted(0, 1, 0, 0).contains(rcShown) || !rcBand.adjusted(0, 1, 0, 0).contains(kQtStatusLineRect))
        {
            Fail("status band does not hold the status line", QString());
        }

        for (const QRect& rcBar : {kQtFileBarRect, kQtTotalBarRect})
        {
            // The fills are nested from the outside in, each covering the middle of the one
            // before, so their order matters. What stays visible is a dark edge, a gold line and
            // the track.
            dc.fillRect(rcBar.adjusted(-2, 0, 2, 2), QColor(8, 5, 4));
            dc.fillRect(rcBar.adjusted(-1, -1, 1, 1), kGoldDark);
            // Darkens the top row of the gold line, so the bar looks sunk into the plate.
            dc.fillRect(QRect(rcBar.left() - 1, rcBar.top() - 1, rcBar.width() + 2, 1), QColor(96, 66, 30));
            dc.fillRect(rcBar, kTrackColor);
        }

        const QColor crCaption(214, 178, 112);
        // The common right edge of the three captions, whose baselines lie 15 pixels apart to
        // match their rows.
        const double xCaption = kQtStatusLineRect.left() - 9;
        SmallCaps(dc, fonts.caps, QStringLiteral("STATUS"), QPointF(xCaption, 293.5), Qt::AlignRight, crCaption, 1.4);
        SmallCaps(dc, fonts.caps, QStringLiteral("FILE"), QPointF(xCaption, 308.5), Qt::AlignRight, crCaption, 1.4);
        SmallCaps(dc, fonts.caps, QStringLiteral("TOTAL"), QPointF(xCaption, 323.5), Qt::AlignRight, crCaption, 1.4);
    }

    // Between the buttons: engraved rules with a stud in the middle.
    {
        // Taken from the start button alone, so the rules line up with the vote and exit buttons
        // as long as the three share one row.
        const int y = kQtStartButtonRect.y() + 11;
        const int xStartEnd = kQtStartButtonRect.x() + kQtStartButtonRect.width();
        const int xVoteEnd = kQtVoteButtonRect.x() + kQtVoteButtonRect.width();
        // Each rule stops 10 pixels short of the buttons beside it, and the diamonds below sit
        // midway between those buttons.
        EngravedRule(dc, xStartEnd + 10, kQtVoteButtonRect.x() - 10, y, 220);
        EngravedRule(dc, xVoteEnd + 10, kQtExitButtonRect.x() - 10, y, 220);
        Diamond(dc, QPointF((xStartEnd + kQtVoteButtonRect.x()) / 2.0, y + 0.5), 3.0, kGold);
        Diamond(dc, QPointF((xVoteEnd + kQtExitButtonRect.x()) / 2.0, y + 0.5), 3.0, kGold);
    }

    // Footer line.
    SmallCaps(dc, fonts.text, QStringLiteral("Varnholt Client Updater  \u00b7  version 1.0.0.1"),
              QPointF(kWidth / 2.0, 377), Qt::AlignHCenter, QColor(150, 122, 80), 0.6);

    // The window's own edge: a thin gold moulding all round.
    {
        const QRect rcInner(3, 3, kWidth - 6, kHeight - 6);
        // The framed rectangle begins at 4, so the two gold rings fall on pixels 3 and 2 from the
        // edge. The lines below then ink the outermost pixel all round.
        GoldFrame(dc, rcInner.adjusted(1, 1, -1, -1), 2);
        dc.fillRect(QRect(0, 0, kWidth, 1), kInk);
        dc.fillRect(QRect(0, kHeight - 1, kWidth, 1), kInk);
        dc.fillRect(QRect(0, 0, 1, kHeight), kInk);
        dc.fillRect(QRect(kWidth - 1, 0, 1, kHeight), kInk);
    }
    // Ends painting before the image is handed out; a painter must not stay active on an image
    // that others copy or that goes away.
    dc.end();
    return image;
}

// --- buttons ------------------------------------------------------------------------------------------------

// Radii of a button's three rounded layers, and how far the face sits inside the rim.
struct PlaqueShape
{
    // The radii shrink from layer to layer so the curves run roughly parallel; equal radii would
    // make the rim uneven at the corners. Word buttons use 4.5, 3.5 and 2.5.
    double rOuter;
    double rRim;
    double rFace;
    double dFaceInset;
};

// A button's face: its outline and the rectangle it is rounded from.
struct PlaqueFace
{
    QPainterPath path;
    QRectF rc;
};

// The button's ink plaque and gold rim inside rcOuter; gives the face that the caller fills.
PlaqueFace DrawPlaqueAndRim(QPainter& dc, const QRectF& rcOuter, const PlaqueShape& shape, bool bHot)
{
    QPainterPath plaque;
    plaque.addRoundedRect(rcOuter, shape.rOuter, shape.rOuter);
    dc.fillPath(plaque, kInk);

    // On a 14 x 14 button the plaque runs from 0.5 to 13.5, the rim from 1.5 to 12.5 and, with an
    // inset of 1, the face from 2.5 to 11.5.
    const QRectF rcRim = rcOuter.adjusted(1.0, 1.0, -1.0, -1.0);
    QPainterPath rim;
    rim.addRoundedRect(rcRim, shape.rRim, shape.rRim);
    dc.fillPath(rim, GoldGradient(rcRim.top(), rcRim.bottom(), bHot));

    const double d = shape.dFaceInset;
    // The rectangle is returned beside the path because the callers span their gradients over it.
    PlaqueFace face{{}, rcRim.adjusted(d, d, -d, -d)};
    face.path.addRoundedRect(face.rc, shape.rFace, shape.rFace);
    return face;
}

// A gold-rimmed plaque with a word, drawn over the piece of skin it covers so its rounded corners blend in.
QImage DrawWordButton(const QImage& skin, const QRect& rcAt, const QString& strWord, bool bHot, const CFonts& fonts)
{
    const QSize size = rcAt.size();
    // The copy starts at (0, 0), so from here on all coordinates are relative to the button, not
    // the window. It also has the skin's finished pixels, so the skin must be complete by now.
    QImage image = skin.copy(rcAt);
    QPainter dc(&image);
    dc.setRenderHint(QPainter::Antialiasing);
    const QRectF rcOuter(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    const auto [face, rcFace] = DrawPlaqueAndRim(dc, rcOuter, {4.5, 3.5, 2.5, 1.5}, bHot);
    QLinearGradient g(0, rcFace.top(), 0, rcFace.bottom());
    if (bHot)
    {
        g.setColorAt(0.0, QColor(176, 92, 34));
        g.setColorAt(0.5, QColor(128, 54, 18));
        g.setColorAt(1.0, QColor(84, 30, 10));
    }
    else
    {
        g.setColorAt(0.0, QColor(84, 56, 36));
        g.setColorAt(0.5, QColor(56, 36, 22));
        g.setColorAt(1.0, QColor(34, 21, 13));
    }
    dc.fillPath(face, g);
    if (bHot)
    {
        // Ember glow rising from the middle of the plaque.
        QRadialGradient glow(rcFace.center() + QPointF(0, 3), rcFace.width() * 0.55);
        glow.setColorAt(0.0, QColor(255, 190, 90, 150));
        glow.setColorAt(0.6, QColor(255, 140, 40, 50));
        glow.setColorAt(1.0, QColor(255, 120, 30, 0));
        dc.fillPath(face, glow);
    }
    // A sheen along the top of the face.
    QLinearGradient sheen(0, rcFace.top(), 0, rcFace.top() + rcFace.height() * 0.5);
    // The sheen is white fading to nothing at half the height; below that its last, fully
    // transparent colour continues, so the lower half stays as it was.
    sheen.setColorAt(0.0, QColor(255, 255, 255, bHot ? 70 : 40));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    dc.fillPath(face, sheen);

    const QPainterPath word = CentredText(fonts.caps, strWord, rcFace.center() + QPointF(0.0, 0.0), 2.0);
    if (bHot)
    {
        // A wide warm stroke makes the word glow; the shadow and the face go over it, or it would
        // veil the letters.
        dc.strokePath(word, QPen(QColor(255, 200, 110, 90), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        dc.fillPath(word.translated(0.0, 1.0), QColor(60, 16, 4, 220));
        dc.fillPath(word, QColor(255, 248, 222));
    }
    else
    {
        dc.fillPath(word.translated(0.0, 1.0), QColor(0, 0, 0, 220));
        const QRectF rc = word.boundingRect();
        dc.fillPath(word, GoldGradient(rc.top(), rc.bottom()));
    }
    dc.end();
    return image;
}

// Selects the mark on a small button and, in the hot state, the colours of its face.
enum class Glyph
{
    Close,
    Minimize,
};

// The glyphs are drawn for a 14 x 14 button.
QImage DrawSmallButton(const QImage& skin, const QRect& rcAt, Glyph glyph, bool bHot)
{
    const QSize size = rcAt.size();
    QImage image = skin.copy(rcAt);
    QPainter dc(&image);
    dc.setRenderHint(QPainter::Antialiasing);
    const QRectF rcOuter(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    const auto [face, rcFace] = DrawPlaqueAndRim(dc, rcOuter, {3.0, 2.2, 1.5, 1.0}, bHot);
    QLinearGradient g(0, rcFace.top(), 0, rcFace.bottom());
    if (bHot)
    {
        // When hot, the close button turns red and the minimize button amber; at rest they share
        // the same brown.
        const bool bClose = glyph == Glyph::Close;
        g.setColorAt(0.0, bClose ? QColor(250, 120, 80) : QColor(230, 150, 70));
        g.setColorAt(1.0, bClose ? QColor(176, 40, 20) : QColor(150, 72, 24));
    }
    else
    {
        g.setColorAt(0.0, QColor(80, 54, 34));
        g.setColorAt(1.0, QColor(36, 22, 14));
    }
    dc.fillPath(face, g);

    const QColor crGlyph = bHot ? QColor(255, 248, 226) : QColor(232, 196, 120);
    QPen pen(crGlyph, 1.7, Qt::SolidLine, Qt::RoundCap);
    QPen shadow(QColor(0, 0, 0, 200), 1.7, Qt::SolidLine, Qt::RoundCap);
    if (glyph == Glyph::Close)
    {
        // The cross runs from 4.6 to 9.4 both ways, so it is centred on 7, the middle of a
        // 14-pixel button. These numbers do not follow rcAt: another button size needs new ones.
        const QLineF a(4.6, 4.6, 9.4, 9.4);
        const QLineF b(9.4, 4.6, 4.6, 9.4);
        // Both shadows go down before either stroke; otherwise the second shadow would darken the
        // first stroke where they cross.
        dc.setPen(shadow);
        dc.drawLine(a.translated(0, 0.8));
        dc.drawLine(b.translated(0, 0.8));
        dc.setPen(pen);
        dc.drawLine(a);
        dc.drawLine(b);
    }
    else
    {
        const QLineF a(4.3, 8.8, 9.7, 8.8);
        dc.setPen(shadow);
        dc.drawLine(a.translated(0, 0.9));
        dc.setPen(pen);
        dc.drawLine(a);
    }
    dc.end();
    return image;
}

QImage DrawIcon(const CFonts& fonts)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter dc(&image);
    dc.setRenderHint(QPainter::Antialiasing);
    // The shield ends at 30.5 and its shadow lies 1.5 lower, so the shadow just reaches the bottom
    // of the 32-pixel image.
    Emblem(dc, QRectF(3.5, 1.5, 25.0, 29.0), fonts, 19.0);
    dc.end();
    return image;
}

// --- output -------------------------------------------------------------------------------------------------

void CheckNoMagenta(const QImage& image, unsigned nID)
{
    // One known 32-bit layout lets the loop read QRgb values whatever format the caller used.
    // Fully transparent pixels are skipped, since their colour is not shown.
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y)
    {
        const auto* pLine = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
        {
            // Magenta is the transparent colour of the button bitmaps; none of our images may use it.
            if (qAlpha(pLine[x]) != 0 && (pLine[x] & 0x00FFFFFFu) == 0x00FF00FFu)
            {
                Fail("magenta pixel in", QStringLiteral("%1 at %2,%3").arg(nID).arg(x).arg(y));
            }
        }
    }
}

void Save(const QImage& image, const QDir& dir, unsigned nID, bool bAlpha = false)
{
    // Runs before anything is written, so an image that fails the check leaves no new file behind.
    CheckNoMagenta(image, nID);
    // Without bAlpha the alpha channel is dropped and the file is plain RGB.
    const QImage out = image.convertToFormat(bAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    const QString strPath = dir.filePath(QStringLiteral("%1.png").arg(nID));
    // PNG is lossless, so the low quality number asks for a smaller file and does not change the
    // pixels.
    if (!out.save(strPath, "PNG", 9))
    {
        Fail("cannot write", strPath);
    }
    std::printf("%s %dx%d\n", strPath.toLocal8Bit().constData(), out.width(), out.height());
}
} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform is chosen when this object is built, so the variable must be set before it. The
    // 0 passed to setenv keeps a value the caller has already set.
    QGuiApplication app(argc, argv);
    // Without an argument the images go to the current folder. The folder must exist; it is not
    // created.
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    if (!dir.exists())
    {
        Fail("no such folder", dir.path());
    }

    CFonts fonts;
    fonts.title = LoadFont("P052-Bold.otf", 34.0);
    fonts.caps = LoadFont("C059-Bold.otf", 11.0);
    fonts.text = LoadFont("C059-Roman.otf", 10.0);

    // Drawn before any button, because each button starts as a copy of its own piece of this skin.
    const QImage skin = DrawBackground(fonts);
    Save(skin, dir, 129);

    struct WordButton
    {
        // The ids become the file names: START at rest is saved as 136.png and its hot face as
        // 137.png.
        unsigned nNormal;
        unsigned nHot;
        QRect rcAt;
        const char* pszWord;
    };
    // START and PLAY use the same rectangle: they are two faces for one button place, so both are
    // cut from the same piece of skin.
    const WordButton buttons[] = {
        {136, 137, kQtStartButtonRect, "START"},
        {141, 142, kQtStartButtonRect, "PLAY"},
        {138, 139, kQtVoteButtonRect, "VOTE"},
        {133, 134, kQtExitButtonRect, "EXIT"},
    };
    for (const WordButton& b : buttons)
    {
        Save(DrawWordButton(skin, b.rcAt, QString::fromLatin1(b.pszWord), false, fonts), dir, b.nNormal);
        Save(DrawWordButton(skin, b.rcAt, QString::fromLatin1(b.pszWord), true, fonts), dir, b.nHot);
    }
    Save(DrawSmallButton(skin, kQtCloseButtonRect, Glyph::Close, false), dir, 130);
    Save(DrawSmallButton(skin, kQtCloseButtonRect, Glyph::Close, true), dir, 131);
    Save(DrawSmallButton(skin, kQtMinimizeButtonRect, Glyph::Minimize, false), dir, 145);
    Save(DrawSmallButton(skin, kQtMinimizeButtonRect, Glyph::Minimize, true), dir, 146);
    // The icon is saved with alpha, so the area around the shield stays transparent.
    Save(DrawIcon(fonts), dir, 128, true);
    return 0;
}
