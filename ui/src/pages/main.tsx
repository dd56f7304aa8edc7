// The library window's page: for now it asks the back end who it is and
// shows the product name with the version.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke, UiError } from "../shell/bridge";
import "../shell/page.css";

interface AppInfo {
  version: string;
}

function Main() {
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    invoke<AppInfo>("get_app_info")
      .then((info) => setVersion(info.version))
      .catch((error: UiError) => setFailure(error.message));
  }, []);

  return (
    <main class="page">
      <h1 id="product">{version ? `Tarno Books ${version}` : "Tarno Books"}</h1>
      {failure && <p class="notice error">{failure}</p>}
    </main>
  );
}

render(<Main />, document.getElementById("root")!);
