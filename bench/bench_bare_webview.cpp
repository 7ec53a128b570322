// The live page benchmark's reference: nothing but a Qt WebEngine view of
// the page view's size (592 x 952) at the screen's top-left corner, loading
// the address given. Once the application object exists, and before the view
// is made, it prints "ready X Y": the screen position of the page's point
// (85,593), which the live page frame shows at zero offsets.
//
//   bench_bare_webview URL

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // No window manager places it elsewhere under Xvfb.
    std::printf("ready 85 593\n");
    std::fflush(stdout);
    QWebEngineView view;
    view.setFixedSize(592, 952);
    view.move(0, 0);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
