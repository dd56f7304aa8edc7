// The settings window's page; its screens come with the settings features.
import { render } from "preact";
import { t } from "../i18n/i18n";
import { startPage } from "../shell/start";
import "../shell/page.css";

void startPage().then(() =>
  render(
    <main class="page">
      <h1>{t("library.toolbar.settings")}</h1>
    </main>,
    document.getElementById("root")!,
  ),
);
