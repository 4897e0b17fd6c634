#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <stdexcept>

#include "platform/io_error.h"
#include "ui/form.h"

TEST(ErrorReport, AnExceptionEndsTheHandlerAndIsReportedWithItsText) {
  QStringList reported;
  auto old = ui::SetErrorSink([&](const QString& text) { reported << text; });
  QWidget form;
  auto* button = ui::AddButton(&form, "Button1", "Go", 0, 0, 50, 20);
  int reached = 0;
  ui::OnClick(button, [&] {
    ++reached;
    throw usblab::IoError(28, "Output.dat");
    ++reached;
  });
  button->click();
  button->click();
  ui::SetErrorSink(old);
  EXPECT_EQ(reached, 2);
  ASSERT_EQ(reported.size(), 2);
  EXPECT_EQ(reported[0], "I/O error 28: No space left on device (Output.dat)");
}

TEST(Form, FrameAndPlacesFollowTheClassicLayout) {
  QWidget form;
  ui::SetupForm(&form, "EZ-USB Test1", 222, 225);
  auto* b = ui::AddButton(&form, "Button1", "Device-Descriptor", 48, 24, 105, 41);
  EXPECT_EQ(form.windowTitle(), "EZ-USB Test1");
  EXPECT_EQ(form.size(), QSize(214, 198));
  EXPECT_EQ(form.findChild<QPushButton*>("Button1"), b);
  EXPECT_EQ(b->geometry(), QRect(48, 24, 105, 41));
}

TEST(Form, TheFormFontIsAnElevenPixelSansThatFitsTheDesignedCaptions) {
  const QFont font = ui::FormFont();
  EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans") << "package fonts-liberation";
  EXPECT_EQ(QFontInfo(font).pixelSize(), 11);
  EXPECT_LE(QFontMetrics(font).height(), 13);
  // The widest captions on their buttons, with room for the button's margins.
  EXPECT_LE(QFontMetrics(font).horizontalAdvance("Device-Descriptor"), 105 - 12);
  EXPECT_LE(QFontMetrics(font).horizontalAdvance("Programmieren"), 113 - 12);
}
