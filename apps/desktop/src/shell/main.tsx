import { createRoot } from "react-dom/client";

// Placeholder root until the boot view lands: shows the product name so the host can be checked.
function App() {
  return (
    <main style={{ minHeight: "100vh", display: "grid", placeItems: "center", background: "#070810", color: "#e8e8f0", fontFamily: "system-ui, sans-serif" }}>
      <h1 id="product-name">Kelo Code</h1>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<App />);
