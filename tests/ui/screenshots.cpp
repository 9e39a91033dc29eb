// Renders the README's pictures of the windows, with sample data, on whatever platform Qt
// runs on (offscreen works): tavolin-screenshots OUTPUT_DIR.
#include "app/CMainApp.h"
#include "tests/support/TempWorkDir.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"
#include "ui/Workstation.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>

namespace {

bool Save(QWidget& window, const QString& path) {
    window.show();
    QApplication::processEvents();
    return window.grab().save(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString output = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : ".").absolutePath();
    TempWorkDir dir;
    CMainApp app;

    CAutorizationDialog login(app);
    login.m_pUserName->setText(QStringLiteral("admin"));
    login.m_pPassword->setText(QStringLiteral("secret"));
    bool saved = Save(login, output + "/login.png");
    login.hide();

    const struct {
        int port, address;
        const char* name;
    } objects[] = {{1, 1, "Ввод 1 секции"},
                   {1, 2, "Ввод 2 секции"},
                   {1, 3, "Секционный выключатель"},
                   {2, 7, "ТП-7 отходящая линия"}};
    for (const auto& object : objects) {
        app.AddObject(object.port, object.address, QString::fromUtf8(object.name));
    }
    app.AddRule(1, 0, QStringLiteral("Дуговое замыкание"));
    app.m_nUserGroup = 1;
    std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
    sheet->m_pTabs->setCurrentIndex(1);
    saved = Save(*sheet, output + "/objects-page.png") && saved;
    return saved ? 0 : 1;
}
