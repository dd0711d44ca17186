// QtTest's module header pulls in the whole of Qt Core (and of Gui and
// Widgets for a window test): by far the largest part of every test's build.
#include <QtTest>
