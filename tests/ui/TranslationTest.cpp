// The texts new to the program follow the operator's locale: Russian under a Russian locale,
// English (as written) under any other; the dialog's own texts stay as they are in either.
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "harness/DialogHarness.h"
#include "ui/StationTile.h"
#include "ui/StationWindow.h"
#include "ui/Translations.h"

namespace irdload::ui::test {

// Each data row installs the translation for one locale on the shared qApp, then builds a fresh
// dialog through the harness and compares its texts with the row's expected ones, so no row
// depends on widgets another row built.
class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  // Every row installs its locale on the same qApp, so without this the last row's locale would
  // stay in force after the test case ends.
  void cleanupTestCase() { InstallTranslation(*qApp, QLocale(QLocale::English)); }

  void textsFollowTheLocale_data() {
    QTest::addColumn<QString>("locale");
    // Whether InstallTranslation is expected to report that it found a translation for the locale.
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("startAll");
    QTest::addColumn<QString>("tileStart");
    QTest::addColumn<QString>("waiting");  // a fresh tile's state
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("catalogueRefused");  // a unit's end the catalogue refused
    QTest::newRow("Russian") << "ru_RU" << true << QStringLiteral("Запустить все")
                             << QStringLiteral("Пуск")
                             << QStringLiteral("Нажмите «Пуск», чтобы загрузить приёмник")
                             << QStringLiteral("Загружено 0 · Ошибок 0 · Остановлено 0")
                             << QStringLiteral("Ошибка: приёмник 1: отклонён каталогом");
    // Russian for Ukraine gives the same texts as Russian for Russia: only the language decides,
    // not the country.
    QTest::newRow("Russian, Ukraine")
        << "ru_UA" << true << QStringLiteral("Запустить все") << QStringLiteral("Пуск")
        << QStringLiteral("Нажмите «Пуск», чтобы загрузить приёмник")
        << QStringLiteral("Загружено 0 · Ошибок 0 · Остановлено 0")
        << QStringLiteral("Ошибка: приёмник 1: отклонён каталогом");
    // Ukrainian shares ru_UA's country yet falls back to English, and German shows that any other
    // language does the same.
    for (const char* other : {"en_US", "de_DE", "uk_UA"}) {
      QTest::newRow(other) << other << false << QStringLiteral("Start all")
                           << QStringLiteral("Start")
                           << QStringLiteral("Press Start to load a unit")
                           << QStringLiteral("Loaded 0 · Failed 0 · Stopped 0")
                           << QStringLiteral("Failed unit 1: refused by the catalogue");
    }
  }
  void textsFollowTheLocale() {
    QFETCH(QString, locale);
    QFETCH(bool, translated);
    QFETCH(QString, startAll);
    QFETCH(QString, tileStart);
    QFETCH(QString, waiting);
    QFETCH(QString, counts);
    QFETCH(QString, catalogueRefused);
    // The return value is checked first, and every widget below is built afterwards, so each text
    // compared was made under the row's translation.
    QCOMPARE(InstallTranslation(*qApp, QLocale(locale)), translated);

    // The station window, opened from the dialog's menu as the operator opens it.
    QString question;
    DialogHarness::Setup setup;
    // The confirmation hook records the question it was given and answers false, declining it.
    setup.confirm = [&question](QWidget*, const QString& q) {
      question = q;
      return false;
    };
    DialogHarness harness(setup);
    StationWindow* station = harness.dialog().OpenStation();
    // One virtual unit, so tile(0) exists and the summary shows all three counts at zero.
    station->SetVirtualIrds(1);
    QCOMPARE(station->findChild<QPushButton*>(QStringLiteral("startAll"))->text(), startAll);
    QCOMPARE(station->tile(0)->startButton()->text(), tileStart);
    QCOMPARE(station->tile(0)->stateText(), waiting);
    QCOMPARE(station->summaryText(), counts);
    // Value-initialised, so every field not set below is zero or empty; a final, counted end whose
    // outcome is FileRefused gives the catalogue-refusal text for unit 1.
    unit::UnitEnded refused{};
    refused.unit = 1;
    refused.counted = true;
    refused.final = true;
    refused.outcome.kind = OutcomeKind::FileRefused;
    QCOMPARE(DescribeEnd(refused), catalogueRefused);

    // The dialog's own texts are the same in every language.
    QCOMPARE(harness.Button(1)->text(), QStringLiteral("OK"));
    QCOMPARE(harness.Button(1009)->text(), QStringLiteral("Отмена"));
    QCOMPARE(harness.Button(1002)->text(), QStringLiteral("Отправить файл в IRD"));
    QCOMPARE(harness.dialog().windowTitle(), QStringLiteral("Zembrin 1.0"));
  }
};

}  // namespace irdload::ui::test

// QTEST_MAIN creates the QApplication that qApp refers to and runs the slots; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(irdload::ui::test::TranslationTest)
#include "TranslationTest.moc"
