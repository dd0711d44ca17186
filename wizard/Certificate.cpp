/*
 * Turns one calibration run into a printable A4 PDF certificate and hands the bytes to a file
 * writer. The PDF is built in memory by drawing the whole certificate twice, because each footer
 * names the total page count, which is known only once everything has been laid out. Drawing goes
 * from top to bottom through one layout object, which tracks the current height on the page and
 * breaks pages. Temperatures, verdicts, limits and uncertainties are asked of the run record; the
 * code here chooses which of them to show and formats them.
 */
#include "wizard/Certificate.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <cmath>

#include "app/Numbers.h"
#include "app/SaveFile.h"
#include "calibration/Iec60751.h"

namespace wizard {

using namespace calibration;

namespace {

// Debian's fonts-noto-cjk; the writer embeds the glyphs used.
const QString kFontFamily = QStringLiteral("Noto Sans CJK SC");
// Printed in place of an empty text, a number that is not finite or an absent optional.
const QString kDash = QStringLiteral("—");

QString orDash(const QString &text) { return text.isEmpty() ? kDash : text; }
// NaN and infinity come out as a dash, so a value that could not be computed does not reach the
// page as "nan".
QString fixed(double v, int decimals = 2) { return std::isfinite(v) ? QString::number(v, 'f', decimals) : kDash; }

QString coefficientText(const std::optional<parameters::Coefficients> &c, bool slope)
{
    return c ? QString::number(slope ? c->slope : c->offset) : kDash;
}

// Lays the certificate out from the top of a page down, starting a page
// where the next block does not fit; every block wraps to the page's width.
class Sheet {
public:
    // The small font has to be set before the footer is measured, since the band is two of its
    // lines high. Blocks may use the page down to m_bottom, and the band lies below that. Page one
    // gets its footer here because newPage() draws it only for later pages.
    Sheet(QPdfWriter &writer, QPainter &p, const QString &number, int total)
        : m_writer(writer), m_p(p), m_number(number), m_total(total), m_width(writer.width())
    {
        setFont(8, false);
        m_footer = int(m_p.fontMetrics().height() * 2.0);
        m_bottom = writer.height() - m_footer;
        footer();
    }
    int pages() const { return m_page; }

    void text(const QString &s, int pointSize, bool bold = false, Qt::Alignment align = Qt::AlignLeft)
    {
        setFont(pointSize, bold);
        const int flags = int(align) | Qt::TextWordWrap;
        // The height of 100000 is just a bound no block reaches: the width forces the wrapping and
        // the returned rectangle tells the height needed. It must be measured in the font used for
        // drawing, hence setFont() first.
        const QRect need = m_p.boundingRect(QRect(0, 0, m_width, 100000), flags, s);
        // May start a new page and reset m_y, so it has to come before m_y is used for drawing.
        // The block is moved as a whole, not split.
        room(need.height());
        m_p.drawText(QRect(0, m_y, m_width, need.height()), flags, s);
        m_y += need.height() + m_p.fontMetrics().height() / 3;
    }
    void gap(double lines = 0.6)
    {
        setFont(10, false);
        m_y += int(m_p.fontMetrics().height() * lines);
    }
    // A table with its column widths in parts of the page's width; cells
    // wrap, a row is as high as its tallest cell, the header repeats on a new page.
    void table(const QStringList &header, const QList<QStringList> &rows, const QList<int> &parts)
    {
        // The parts are relative weights and need not add up to 100. The results table's add up to
        // 97, so on a page 2000 units wide a part of 10 gives 2000 * 10 / 97 = 206 units.
        int sum = 0;
        for (int part : parts)
            sum += part;
        QList<int> widths;
        // Multiplied before dividing: in integers, part / sum alone would be 0. Rounding down
        // keeps the columns together within the page's width.
        for (int part : parts)
            widths << m_width * part / sum;
        // Must use the same font, padding and flags as draw below, or text would wrap differently
        // from what was measured and overrun its cell. Starting from one line of text keeps a row
        // of empty cells from collapsing.
        auto height = [&](const QStringList &cells, bool bold) {
            setFont(8, bold);
            const int pad = m_p.fontMetrics().height() / 3;
            int h = m_p.fontMetrics().height();
            for (int i = 0; i < cells.size(); ++i)
                h = std::max(h, m_p.boundingRect(QRect(0, 0, widths[i] - 2 * pad, 100000),
                                                 Qt::AlignCenter | Qt::TextWordWrap, cells[i])
                                    .height());
            return h + 2 * pad;
        };
        auto draw = [&](const QStringList &cells, bool bold, int h) {
            setFont(8, bold);
            const int pad = m_p.fontMetrics().height() / 3;
            int x = 0;
            for (int i = 0; i < cells.size(); ++i) {
                const QRect cell(x, m_y, widths[i], h);
                m_p.drawRect(cell);
                m_p.drawText(cell.adjusted(pad, pad, -pad, -pad), Qt::AlignCenter | Qt::TextWordWrap, cells[i]);
                x += widths[i];
            }
            m_y += h;
        };
        const int headerHeight = height(header, true);
        // Asks for room for the header and the first row together, so the header is not left alone
        // at the foot of a page. With no rows, value(0) gives an empty list, which counts as one
        // line.
        room(headerHeight + height(rows.value(0), false));
        draw(header, true, headerHeight);
        for (const QStringList &row : rows) {
            const int h = height(row, false);
            // Tested here instead of through room(), because a break inside the table also has to
            // repeat the header before the row.
            if (m_y + h > m_bottom) {
                newPage();
                draw(header, true, headerHeight);
            }
            draw(row, false, h);
        }
        m_y += m_p.fontMetrics().height() / 2;
    }

private:
    void room(int h)
    {
        // At the top of a page nothing is gained by breaking again; without the m_y test a block
        // taller than a page would leave an empty page before it.
        if (m_y + h > m_bottom && m_y > 0)
            newPage();
    }
    void newPage()
    {
        m_writer.newPage();
        // Counted before footer(), which prints this number.
        ++m_page;
        m_y = 0;
        footer();
    }
    void footer()
    {
        // A page break can fall between a block's setFont() and its drawing, so the caller's font
        // is put back at the end; otherwise the block would continue in the footer's small type.
        const QFont keep = m_p.font();
        setFont(8, false);
        const QRect r(0, m_bottom + m_footer / 3, m_width, m_footer - m_footer / 3);
        // With a band of 80 units the rule lies 20 below m_bottom, and the text takes the 54 units
        // from 26 downwards.
        m_p.drawLine(0, m_bottom + m_footer / 4, m_width, m_bottom + m_footer / 4);
        m_p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter), QStringLiteral("证书编号：%1").arg(m_number));
        m_p.drawText(r, int(Qt::AlignRight | Qt::AlignVCenter),
                     QStringLiteral("第%1页 共%2页").arg(m_page).arg(m_total > 0 ? QString::number(m_total)
                                                                              : QStringLiteral("?")));
        m_p.setFont(keep);
    }
    void setFont(int pointSize, bool bold)
    {
        QFont f(kFontFamily, pointSize);
        f.setBold(bold);
        // Shaping swaps the font's digits for alternates next to Latin
        // letters, glyphs the PDF's text layer has no characters for.
        f.setStyleStrategy(QFont::PreferNoShaping);
        m_p.setFont(f);
    }
    QPdfWriter &m_writer;
    QPainter &m_p;
    QString m_number;
    // 0 while the page count is still unknown; the footer then prints a question mark.
    int m_total;
    int m_width;
    int m_footer = 0;
    // The lowest y a block may reach, in the writer's units.
    int m_bottom = 0;
    int m_page = 1;
    // Where the next block starts; 0 means nothing has been placed on this page yet.
    int m_y = 0;
};

QString referenceOhms(const RunRecord &run, Point p)
{
    const RunSetup &s = run.setup;
    return numbers::GeneralText(p == Point::Low ? s.lowOhms : p == Point::High ? s.highOhms : s.checkOhms);
}

// Draws the whole certificate; the number of pages it took.
int render(QPdfWriter &writer, const RunRecord &run, const QDate &issued, int total)
{
    // Ends when this function returns, which completes the document while the writer still exists.
    // The sheet keeps references to both and is destroyed first.
    QPainter p(&writer);
    const RunSetup &s = run.setup;
    Sheet sheet(writer, p, run.certificate, total);

    sheet.text(QStringLiteral("校准证书"), 18, true, Qt::AlignHCenter);
    sheet.text(QStringLiteral("证书编号：%1").arg(run.certificate), 10, false, Qt::AlignHCenter);
    sheet.gap(0.3);
    sheet.text(QStringLiteral("校准实验室：%1").arg(orDash(s.labName)), 10);
    sheet.text(QStringLiteral("地址：%1").arg(orDash(s.labAddress)), 10);
    sheet.text(QStringLiteral("客户：%1").arg(orDash(s.customer)), 10);
    sheet.text(QStringLiteral("被校对象：TQ7140K 八通道PT100采集模块，序列号 %1，站号 %2")
                   .arg(orDash(s.serial))
                   .arg(s.station),
               10);
    sheet.text(QStringLiteral("校准日期：%1 %2    签发日期：%3")
                   .arg(run.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), run.timeZone,
                        issued.toString(QStringLiteral("yyyy-MM-dd"))),
               10);
    sheet.text(QStringLiteral("环境条件：%1").arg(orDash(s.ambient)), 10);
    // The inner text fills its own placeholders before it is inserted as %2 of the outer one. A
    // run that only verifies says so instead of describing an adjustment, and the check point is
    // named only if the set-up has one.
    sheet.text(QStringLiteral("校准方法：以标准电阻代替PT100接入各通道，其证书值按IEC 60751（R0=100 Ω，A=3.9083e-3，"
                              "B=-5.775e-7，C=-4.183e-12）换算为参考温度；每个参考点读数%1次取平均。%2")
                   .arg(s.readings)
                   .arg(run.verifyOnly ? QStringLiteral("本次仅校验，未调整系数。")
                                       : QStringLiteral("调整方式：%1；斜率与偏移量由低阻、高阻两点拟合并写入模块，"
                                                        "回读确认后复测%2。")
                                             .arg(AdjustModeText(s.adjust),
                                                  s.hasCheck() ? QStringLiteral("低阻、高阻及检查点")
                                                               : QStringLiteral("两点"))),
               10);
    sheet.text(QStringLiteral("允差：%1。判定规则：%2。")
                   .arg(s.tolerance.text(), DecisionRuleText(s.rule)),
               10);
    // %2 occurs twice and one arg() fills both, so five readings give "5" and "√5". This is only
    // the wording of the formula; the U column takes its numbers from run.uncertainty(), so a
    // change to one has to be matched in the other.
    sheet.text(QStringLiteral("测量不确定度：U = 2·√(u标准² + u分辨力² + u重复性²)，k=2，约95%置信；u标准 = 标准电阻证书U/2"
                              "按该点dR/dt换算为°C，u分辨力 = %1 °C/√12，u重复性 = %2次读数的标准偏差/√%2。")
                   .arg(numbers::GeneralText(s.resolutionCelsius))
                   .arg(s.readings),
               10);

    sheet.text(QStringLiteral("标准器及溯源"), 11, true);
    QList<QStringList> references;
    // Both this table and the results go through run.points(), so they list the same points in the
    // same order.
    for (Point pt : run.points()) {
        const QString cert = pt == Point::Low ? s.lowCertificate : pt == Point::High ? s.highCertificate : s.checkCertificate;
        const double u = pt == Point::Low    ? s.lowUncertaintyOhms
                         : pt == Point::High ? s.highUncertaintyOhms
                                             : s.checkUncertaintyOhms;
        const QDate due = pt == Point::Low ? s.lowDue : pt == Point::High ? s.highDue : s.checkDue;
        references << QStringList{PointName(pt), referenceOhms(run, pt), fixed(run.celsius(pt)), orDash(cert),
                                  numbers::GeneralText(u),
                                  due.isValid() ? due.toString(QStringLiteral("yyyy-MM-dd")) : kDash};
    }
    sheet.table({QStringLiteral("参考点"), QStringLiteral("证书值(Ω)"), QStringLiteral("参考温度(°C)"),
                 QStringLiteral("证书编号"), QStringLiteral("U(Ω,k=2)"), QStringLiteral("有效期至")},
                references, {10, 12, 13, 25, 12, 14});

    sheet.text(QStringLiteral("校准结果（误差 = 读数 − 参考温度，单位 °C）"), 11, true);
    QList<QStringList> rows;
    // One row for each channel at each point: eight channels with three points make 24 rows, which
    // is why the table must be able to cross pages.
    for (const ChannelRecord &c : run.channels) {
        for (Point pt : run.points()) {
            const double t = run.celsius(pt);
            const std::optional<double> found = run.found(c, pt);
            const std::optional<double> left = run.left(c, pt);
            // Each state has its own verdict, judged with the spread of its own readings.
            const auto verdict = [&](std::optional<double> reading, bool asLeft) {
                // A missing reading shows a dash, which keeps "not measured" apart from "failed".
                if (!reading)
                    return kDash;
                const double u = run.uncertainty(pt, run.spread(c, pt, asLeft));
                // A channel marked as not measurable fails here even if its reading lies within
                // the tolerance.
                return ResultText(run.withinTolerance(reading, t, u) && c.measurable);
            };
            // The single U column belongs to the readings taken after adjustment, or to the first
            // readings when the run only verified. It is blanked to a dash if that reading is
            // missing.
            const bool asLeft = !run.verifyOnly;
            const std::optional<double> judged = asLeft ? left : found;
            const double u = run.uncertainty(pt, run.spread(c, pt, asLeft));
            // The eleven cells must keep the order and number of the headings and width parts
            // below, since columns are matched by index alone. In a run that only verified, the
            // first of the three after-adjustment cells says it was not adjusted and the other two
            // show dashes.
            rows << QStringList{
                QString::number(c.channel),
                PointName(pt),
                fixed(t),
                found ? fixed(*found) : kDash,
                orDash(ErrorText(RunRecord::Error(found, t))),
                verdict(found, false),
                run.verifyOnly ? QStringLiteral("未调整") : (left ? fixed(*left) : kDash),
                run.verifyOnly ? kDash : orDash(ErrorText(RunRecord::Error(left, t))),
                run.verifyOnly ? kDash : verdict(left, true),
                QStringLiteral("±") + fixed(run.limit(t)),
                judged ? fixed(u) : kDash,
            };
        }
    }
    sheet.table({QStringLiteral("通道"), QStringLiteral("参考点"), QStringLiteral("参考温度"), QStringLiteral("校前读数"),
                 QStringLiteral("校前误差"), QStringLiteral("校前判定"), QStringLiteral("校后读数"),
                 QStringLiteral("校后误差"), QStringLiteral("校后判定"), QStringLiteral("允差"), QStringLiteral("U(k=2)")},
                rows, {6, 9, 10, 10, 9, 8, 10, 9, 8, 9, 9});

    sheet.text(QStringLiteral("系数与结论"), 11, true);
    QList<QStringList> channels;
    // One row per channel, with the verdict before adjustment next to the final one; coefficients
    // the record does not hold show as dashes.
    for (const ChannelRecord &c : run.channels)
        channels << QStringList{QString::number(c.channel),
                                coefficientText(c.oldCoefficients, true),
                                coefficientText(c.oldCoefficients, false),
                                coefficientText(c.newCoefficients, true),
                                coefficientText(c.newCoefficients, false),
                                WriteStateText(c.write),
                                ResultText(run.foundPass(c)),
                                ResultText(run.pass(c))};
    sheet.table({QStringLiteral("通道"), QStringLiteral("原斜率"), QStringLiteral("原偏移量"), QStringLiteral("新斜率"),
                 QStringLiteral("新偏移量"), QStringLiteral("写入"), QStringLiteral("校前结果"),
                 QStringLiteral("结果")},
                channels, {6, 11, 11, 11, 11, 22, 10, 10});

    sheet.text(QStringLiteral("总体结果：%1").arg(ResultText(run.pass())), 13, true);
    for (const ChannelRecord &c : run.channels)
        if (!c.problem.isEmpty())
            sheet.text(QStringLiteral("通道%1：%2").arg(c.channel).arg(c.problem), 9);
    sheet.text(QStringLiteral("软件：%1    操作员：%2")
                   .arg(orDash(run.softwareVersion), orDash(s.operatorName)),
               9);
    sheet.text(QStringLiteral("本证书的结果仅对所校对象在校准时的状态有效；未经实验室书面批准，不得部分复制本证书。"), 9);
    sheet.gap(1.5);
    sheet.text(QStringLiteral("校准人：____________    核验人：____________    授权签字人：____________    日期：__________"),
               10);
    // Read after the last block is placed, so it is the full count that the second pass prints in
    // its footers.
    return sheet.pages();
}

} // namespace

// Characters that file names cannot hold on common systems, and white space, each become an
// underscore: serial "A/12 3" gives "A_12_3". The date is that of the run, so a later reprint is
// offered the same name. Both arguments go into one arg() call, so a percent sign in the serial is
// not taken for a placeholder.
QString DefaultCertificateName(const calibration::RunRecord &run)
{
    QString serial = run.setup.serial;
    serial.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\s]")), QStringLiteral("_"));
    return QStringLiteral("校准证书_%1_%2.pdf").arg(serial, run.time.toString(QStringLiteral("yyyyMMdd")));
}

QByteArray CertificatePdf(const calibration::RunRecord &run, const QDate &issued)
{
    // Once to count the pages, once with "共y页" known.
    int total = 0;
    QByteArray out;
    // A certificate of three pages is first drawn with "?" as its total and returns 3, then drawn
    // again with 3. The footer band has a fixed height, so the changed text does not move the
    // layout. The first pass's bytes are overwritten.
    for (int pass = 0; pass < 2; ++pass) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            // Kept in its own scope so that the writer is gone before the buffer is closed and
            // read.
            QPdfWriter writer(&buffer);
            writer.setTitle(QStringLiteral("校准证书 %1").arg(run.certificate));
            writer.setCreator(QStringLiteral("TQ7140K 多通道PT100采集模块"));
            // Layout and resolution have to be set before render(), because the sheet takes the
            // page's width and height once, when it is built. A4 less the 18 mm side margins
            // leaves 174 mm, about 2055 units at 300 dpi.
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                             QMarginsF(18, 15, 18, 12), QPageLayout::Millimeter));
            writer.setResolution(300);
            total = render(writer, run, issued, total);
        }
        buffer.close();
        out = buffer.data();
    }
    return out;
}

QString WriteCertificate(const QString &path, const calibration::RunRecord &run, const QDate &issued)
{
    // The whole PDF exists in memory before the path is handed over, and the result of WriteWhole
    // goes back to the caller unchanged.
    return savefile::WriteWhole(path, CertificatePdf(run, issued));
}

} // namespace wizard
