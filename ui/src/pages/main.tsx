// The library window's page.
import { render } from "preact";
import { App } from "../library/app";
import { startPage } from "../shell/start";
import "../shell/page.css";
import "../library/library.css";

void startPage().then((page) => render(<App page={page} />, document.getElementById("root")!));
