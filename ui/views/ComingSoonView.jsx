// A module page: the module's icon, title and description, nothing else.
export function ComingSoonView({ title, description, moduleId }) {
  return (
    <main class="main coming-soon-view">
      <div class="coming-soon-card">
        <img class="coming-soon-icon" src={`/icons/icon-${moduleId}.svg`} alt="" width="48" height="48" />
        <h2>{title}</h2>
        <p class="coming-soon-desc">{description}</p>
      </div>
    </main>
  );
}
