// The settings window's page; its screens come with the settings features.
import { render } from "preact";
import "../shell/page.css";

render(
  <main class="page">
    <h1>Settings</h1>
  </main>,
  document.getElementById("root")!,
);
