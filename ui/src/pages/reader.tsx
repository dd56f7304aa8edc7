// The reader window's page.
import { render } from "preact";
import { ReaderApp } from "../reader/app";
import { startPage } from "../shell/start";
import "../shell/page.css";
import "../reader/reader.css";

void startPage().then(() => render(<ReaderApp />, document.getElementById("root")!));
