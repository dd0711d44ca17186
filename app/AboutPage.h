#pragma once
// The page "关于软件": what the tool does, where its files are, the module's
// wiring and the lamps' legend.

#include <QWidget>

class QLabel;

class AboutPage : public QWidget {
    Q_OBJECT
public:
    // `programDir` is the folder the page names as the tool's file folder.
    AboutPage(const QString &programDir, QWidget *parent);

    QLabel *Picture1 = nullptr; // the wiring
    QLabel *Picture3 = nullptr; // the lamps' legend
};
