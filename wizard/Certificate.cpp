#include "wizard/Certificate.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include "app/Numbers.h"
#include "app/SaveFile.h"

namespace wizard {

namespace {

// Debian's fonts-noto-cjk; the writer embeds the glyphs used.
const QString kFontFamily = QStringLiteral("Noto Sans CJK SC");

QString coefficientText(const std::optional<parameters::Coefficients> &c, bool slope)
{
    return c ? QString::number(slope ? c->slope : c->offset) : QStringLiteral("—");
}

QString orDash(const QString &text) { return text.isEmpty() ? QStringLiteral("—") : text; }

class Page {
public:
    Page(QPainter &p, int width) : m_p(p), m_width(width) {}

    void text(const QString &s, int pointSize, bool bold = false, Qt::Alignment align = Qt::AlignLeft)
    {
        setFont(pointSize, bold);
        const QRect r(0, m_y, m_width, m_p.fontMetrics().height());
        m_p.drawText(r, int(align | Qt::AlignVCenter), s);
        m_y += int(m_p.fontMetrics().height() * 1.35);
    }
    void gap(double lines = 0.6) { m_y += int(m_p.fontMetrics().height() * lines); }
    void rule()
    {
        m_p.drawLine(0, m_y, m_width, m_y);
        m_y += m_p.fontMetrics().height() / 2;
    }
    // A table with its column widths in parts of the page's width.
    void table(const QStringList &header, const QList<QStringList> &rows, const QList<int> &parts)
    {
        setFont(9, false);
        int sum = 0;
        for (int part : parts)
            sum += part;
        const int rowHeight = int(m_p.fontMetrics().height() * 1.7);
        auto drawRow = [&](const QStringList &cells, bool bold) {
            setFont(9, bold);
            int x = 0;
            for (int i = 0; i < cells.size(); ++i) {
                const int w = m_width * parts[i] / sum;
                const QRect cell(x, m_y, w, rowHeight);
                m_p.drawRect(cell);
                m_p.drawText(cell, Qt::AlignCenter, cells[i]);
                x += w;
            }
            m_y += rowHeight;
        };
        drawRow(header, true);
        for (const QStringList &row : rows)
            drawRow(row, false);
        m_y += rowHeight / 2;
    }

private:
    void setFont(int pointSize, bool bold)
    {
        QFont f(kFontFamily, pointSize);
        f.setBold(bold);
        // Shaping swaps the font's digits for alternates next to Latin
        // letters, glyphs the PDF's text layer has no characters for.
        f.setStyleStrategy(QFont::PreferNoShaping);
        m_p.setFont(f);
    }
    QPainter &m_p;
    int m_width;
    int m_y = 0;
};

} // namespace

QString DefaultCertificateName(const calibration::RunRecord &run)
{
    QString serial = run.setup.serial;
    serial.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\s]")), QStringLiteral("_"));
    return QStringLiteral("校准证书_%1_%2.pdf").arg(serial, run.time.toString(QStringLiteral("yyyyMMdd")));
}

QByteArray CertificatePdf(const calibration::RunRecord &run)
{
    using namespace calibration;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("校准证书 %1").arg(run.certificate));
        writer.setCreator(QStringLiteral("TQ7140K 多通道PT100采集模块"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        QPainter p(&writer);
        const RunSetup &s = run.setup;
        const double tLow = run.lowCelsius();
        const double tHigh = run.highCelsius();
        Page page(p, writer.width());

        page.text(QStringLiteral("校准证书"), 20, true, Qt::AlignHCenter);
        page.text(QStringLiteral("TQ7140K 多通道PT100采集模块"), 11, false, Qt::AlignHCenter);
        page.gap();
        page.text(QStringLiteral("证书编号：%1").arg(run.certificate), 10);
        page.text(QStringLiteral("校准日期：%1").arg(run.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), 10);
        page.text(QStringLiteral("操作员：%1").arg(orDash(s.operatorName)), 10);
        page.text(QStringLiteral("模块站号：%1    模块序列号：%2").arg(s.station).arg(orDash(s.serial)), 10);
        page.text(QStringLiteral("低阻参考：%1 Ω（%2 °C），证书号：%3")
                      .arg(numbers::GeneralText(s.lowOhms), QString::number(tLow, 'f', 2), orDash(s.lowCertificate)),
                  10);
        page.text(QStringLiteral("高阻参考：%1 Ω（%2 °C），证书号：%3")
                      .arg(numbers::GeneralText(s.highOhms), QString::number(tHigh, 'f', 2), orDash(s.highCertificate)),
                  10);
        page.text(QStringLiteral("允差：%1（低阻点 ±%2 °C，高阻点 ±%3 °C）")
                      .arg(s.tolerance.text(), QString::number(s.tolerance.at(tLow), 'f', 2),
                           QString::number(s.tolerance.at(tHigh), 'f', 2)),
                  10);
        page.text(QStringLiteral("每个参考点读数%1次取平均；温度按IEC 60751（A=3.9083e-3，B=-5.775e-7）").arg(s.readings), 10);
        page.gap(0.3);

        QList<QStringList> rows;
        for (const ChannelRecord &c : run.channels) {
            rows << QStringList{QString::number(c.channel),
                                orDash(ErrorText(RunRecord::Error(c.foundLow, tLow))),
                                orDash(ErrorText(RunRecord::Error(c.foundHigh, tHigh))),
                                coefficientText(c.newCoefficients, true),
                                coefficientText(c.newCoefficients, false),
                                orDash(ErrorText(RunRecord::Error(c.leftLow, tLow))),
                                orDash(ErrorText(RunRecord::Error(c.leftHigh, tHigh))),
                                ResultText(run.pass(c))};
        }
        page.table({QStringLiteral("通道"), QStringLiteral("校前误差低(°C)"), QStringLiteral("校前误差高(°C)"),
                    QStringLiteral("新斜率"), QStringLiteral("新偏移量"), QStringLiteral("校后误差低(°C)"),
                    QStringLiteral("校后误差高(°C)"), QStringLiteral("结果")},
                   rows, {5, 12, 12, 11, 11, 12, 12, 8});

        page.text(QStringLiteral("总体结果：%1").arg(ResultText(run.pass())), 14, true);
        for (const ChannelRecord &c : run.channels)
            if (!c.problem.isEmpty())
                page.text(QStringLiteral("通道%1：%2").arg(c.channel).arg(c.problem), 9);
        page.gap(2);
        page.text(QStringLiteral("校准人：____________        审核人：____________"), 10);
    }
    buffer.close();
    return buffer.data();
}

QString WriteCertificate(const QString &path, const calibration::RunRecord &run)
{
    return savefile::WriteWhole(path, CertificatePdf(run));
}

} // namespace wizard
