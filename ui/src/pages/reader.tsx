// The reader window's page; the reader itself comes with the reader features.
import { render } from "preact";
import "../shell/page.css";

render(<main class="page" />, document.getElementById("root")!);
